#include "content/feed.hpp"

#include <array>

#include "content/content_errors.hpp"
#include "content/signature.hpp"

namespace kovrix::content {

Result<VerifiedRelease> fetch_release(const ContentUpdateSettings& settings) {
  if (trim_unicode_space(settings.content_public_key).empty()) {
    return kKeyNotConfigured.fail();
  }
  const std::string feed = settings.feed_url.href();
  const auto signature_url = parse_url(feed + ".sig");
  if (!signature_url) return kInvalidSignatureUrl.fail();

  std::array<DownloadRequest, 2> requests;
  requests[0].url = feed;
  requests[0].limit = kLargestManifest;
  requests[1].url = signature_url->href();
  requests[1].limit = kLargestSignatureFile;
  auto bodies = download_all(settings.client, requests);
  if (!bodies) return std::unexpected(bodies.error());
  VerifiedRelease verified;
  verified.manifest_bytes = std::move((*bodies)[0]);
  verified.signature_bytes = std::move((*bodies)[1]);

  // Nothing of the manifest is read before its signature holds.
  if (auto ok = verify_content_signature(settings.content_public_key, verified.manifest_bytes,
                                         verified.signature_bytes);
      !ok) {
    return std::unexpected(ok.error());
  }
  auto release = parse_release_manifest(verified.manifest_bytes);
  if (!release) return std::unexpected(release.error());
  if (auto ok = validate_release(settings, *release); !ok) return std::unexpected(ok.error());
  verified.release = std::move(*release);
  return verified;
}

std::string_view to_text(ContentUpdateState value) {
  switch (value) {
    case ContentUpdateState::up_to_date:
      return "up_to_date";
    case ContentUpdateState::available:
      return "available";
    case ContentUpdateState::requires_installer_update:
      return "requires_installer_update";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "requires_installer_update";
}

Result<ContentUpdateCheck> check_release(const ContentUpdateSettings& settings,
                                         std::string_view local_version) {
  const auto local = parse_semver(local_version);
  if (!local) {
    return kLocalVersionNotSemVer.fail();
  }
  const auto fetched = fetch_release(settings);
  if (!fetched) return std::unexpected(fetched.error());
  const PluginContentRelease& release = fetched->release;
  // Both parse: validate_release has checked them.
  const SemVer remote = *parse_semver(release.plugin.version);
  const SemVer min_installer = *parse_semver(release.min_installer_version);

  ContentUpdateState state = ContentUpdateState::up_to_date;
  if (compare_semver(remote, *local) > 0) {
    state = compare_semver(min_installer, settings.installer_version) > 0
                ? ContentUpdateState::requires_installer_update
                : ContentUpdateState::available;
  }
  return ContentUpdateCheck{
      .state = state,
      .installer_version = settings.installer_version.to_string(),
      .current_plugin_version = local->to_string(),
      .release = summarize_release(release),
  };
}

}  // namespace kovrix::content
