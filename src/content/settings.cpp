/*
 * Turns the compiled-in constants into the settings a content update works with. compiled() only
 * copies and joins constants; build_content_settings then parses the version and the feed URL,
 * refuses bad ones, and builds the download client last, from the parsed version.
 */
#include "content/settings.hpp"

#include "config.hpp"
#include "content/content_errors.hpp"

namespace kovrix::content {

ContentFeedConfig ContentFeedConfig::compiled() {
  ContentFeedConfig c;
  c.content_public_key = config::kContentPublicKey;
  // A non-empty override replaces the whole origin, scheme included; nothing checks it until
  // build_content_settings.
  const std::string_view override_origin = config::kOriginOverride;
  c.origin = override_origin.empty() ? "https://" + std::string(config::kHost)
                                     : std::string(override_origin);
  c.installer_version = config::kVersion;
  c.key_id = config::kContentKeyId;
  c.skills_repository = config::kSkillsRepository;
  c.client.extra_root_pem = config::kExtraRootPem;
  return c;
}

Result<ContentUpdateSettings> build_content_settings(const std::filesystem::path& app_data_folder,
                                                     const ContentFeedConfig& config) {
  const auto installer_version = parse_semver(config.installer_version);
  if (!installer_version) {
    return kInvalidInstallerVersion.fail();
  }
  // The origin must be an HTTPS origin as written, or no bundle URL could ever match it.
  auto feed_url = parse_url(config.origin + std::string(kFeedPath));
  if (!feed_url || feed_url->scheme != "https" || feed_url->origin() != config.origin) {
    return kInvalidFeedUrl.fail();
  }
  // The key text goes in undecoded, so a damaged key surfaces only in verify_content_signature.
  return ContentUpdateSettings{
      .app_data_folder = app_data_folder,
      .content_public_key = config.content_public_key,
      .feed_url = std::move(*feed_url),
      .allowed_bundle_origin = config.origin,
      .bundle_base_path = std::string(kBundleBasePath),
      .installer_version = *installer_version,
      .key_id = config.key_id,
      .skills_repository = config.skills_repository,
      .client = build_content_client(*installer_version, config.client),
  };
}

}  // namespace kovrix::content
