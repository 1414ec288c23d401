/*
 * Takes an update from release document to running program in three separate calls:
 * check_installer_update downloads the document and decides whether it is an offer,
 * download_and_install fetches and verifies the package and passes it to place_package, and
 * start_installed_update launches the result. No state is kept here between the calls; the caller
 * carries the InstallerRelease into the second and the InstalledUpdate into the third. Inside
 * download_and_install the order matters: signature and signed comment are checked on the bytes in
 * memory before those same bytes are handed on for placing.
 */
#include "content/installer_update.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/json.hpp"
#include "base/minisign.hpp"
#include "config.hpp"
#include "content/content_errors.hpp"
#include "content/installer_placement.hpp"
#include "fs/gate.hpp"
#include "platform/folders.hpp"

namespace kovrix::content {
namespace {

constexpr std::string_view kEndpointPath = "/codex-plugin-downloads/latest.json";
// Byte limits for the two downloads: 1 MiB for the document, 512 MiB for the package, which is
// held in memory whole because its signature is checked over the complete content.
constexpr std::uint64_t kReleaseDocumentLimit = 1024 * 1024;
constexpr std::uint64_t kPackageLimit = 512ull * 1024 * 1024;

// The download client's errors carry Russian texts for the plugin panel; the updater's texts
// keep the library's own words (they say "timed out" for a time-out) behind its own prefix.
InstallerError updater_error_of(const InstallerError& error) {
  const std::string& message = error.message;
  // Drops the client's own prefix: everything up to the first ": " goes, and the 2 skips the colon
  // and the space. "request failed: timed out" becomes "timed out"; a message without the
  // separator is kept whole.
  if (kRequestFailed.is(error)) {
    const std::size_t colon = message.find(": ");
    return kUpdaterNetworkError(colon == std::string::npos ? message : message.substr(colon + 2));
  }
  if (kHttpStatus.is(error)) {
    // Keeps the tail from "HTTP " on, so a text ending in "HTTP 404" yields just that, the words
    // the page sorts by.
    const std::size_t status = message.find("HTTP ");
    return kUpdaterHttpError(status == std::string::npos ? message : message.substr(status));
  }
  if (kDownloadTooLarge.is(error)) {
    return kUpdaterFailed("the update server's answer is larger than the updater accepts");
  }
  return kUpdaterFailed("the updater's HTTPS client failed: " + message);
}

Result<MinisignPublicKey> updater_key(const UpdaterSettings& settings) {
  // An empty key is answered before decoding, so a build without a key is told apart from one
  // whose key is damaged.
  if (settings.public_key.empty()) return kUpdaterNotConfigured.fail();
  // The setting wraps the key file in Base64, so the file's text has to be recovered before the
  // minisign parser can read it.
  const auto file = base64_decode(settings.public_key);
  if (!file) return kUpdaterFailed.fail("the updater public key is not Base64 text");
  return parse_minisign_public_key(*file);
}

// Works on a copy of settings.client, so the limits of one operation do not leak into the next.
// The connect time-out is capped by the overall one: 10 s to connect within an overall 5 s becomes
// 5 s. A caller that names no stall limit, as the release check does, gets zero.
ContentClient client_for(const UpdaterSettings& settings, std::chrono::milliseconds overall,
                         std::chrono::milliseconds stall = {}) {
  ContentClientOptions options = settings.client;
  options.overall_timeout = overall;
  options.stall_timeout = stall;
  options.connect_timeout = std::min(options.connect_timeout, overall);
  return build_content_client(settings.current_version, options);
}

// The signed comment binds the package to one product, version and platform, and the version
// must be an update: otherwise an old genuine package could be offered as a new one.
Result<void> require_signed_release(std::string_view comment, const InstallerRelease& release,
                                    const SemVer& current_version) {
  const std::string expected = std::string(config::kExecutableName) + " " +
                               release.version.to_string() + " " + std::string(kInstallerPlatform);
  // The whole comment must match, so extra text or another platform's name is refused as well.
  // After this test release.version is known to be the signed version, which gives the comparison
  // below its worth.
  if (comment != expected) {
    InstallerError refused = kSignedForAnotherRelease();
    refused.details = {"signed: " + std::string(comment), "offered: " + expected};
    return std::unexpected(std::move(refused));
  }
  // Equal counts as not newer: running 1.6.0 and offered 1.6.0 compare as 0 and are refused. An
  // older release let through by allow_downgrade in the check also stops here.
  if (compare_semver(release.version, current_version) <= 0) {
    InstallerError refused = kSignedVersionNotNewer();
    refused.details = {"signed: " + std::string(comment),
                       "running: " + current_version.to_string()};
    return std::unexpected(std::move(refused));
  }
  return {};
}

}  // namespace

// Joins step, folder and reason in that order, so `step` must read on into a path: "cannot remove"
// gives "cannot remove /opt/x: busy".
InstallerError step_failed(std::string_view step, const std::filesystem::path& folder,
                           std::string_view why) {
  return kUpdaterFailed(std::string(step) + " " + path_text(folder) + ": " + std::string(why));
}

InstallerError cannot_start(const std::filesystem::path& program, std::string_view why) {
  return kUpdaterFailed("cannot start " + path_text(program) + ": " + std::string(why));
}

// Two parent steps strip the executable and its bin folder: /opt/x/bin/x gives /opt/x. The
// comparison is by path text after normalising, without resolving links. When the running
// executable cannot be named the answer is false, so discard_previous_trees leaves everything
// alone.
bool runs_installed_tree(const UpdaterSettings& settings) {
  const auto running = settings.running_executable();
  return running && running->lexically_normal().parent_path().parent_path() ==
                        settings.install_root.lexically_normal();
}

Result<InstallerRelease> parse_installer_release(std::string_view document,
                                                 std::string_view platform) {
  // Gives errors of the JSON layer the release document's own error kind while keeping their text.
  const auto as_invalid = [](const InstallerError& e) {
    return kInvalidInstallerRelease.fail(e.message);
  };
  auto json = parse_json(document);
  if (!json) return as_invalid(json.error());
  auto top = JsonObject::from(*json);
  if (!top) return as_invalid(top.error());
  auto version_text = top->text("version");
  if (!version_text) return as_invalid(version_text.error());
  auto notes = top->optional_text("notes");
  if (!notes) return as_invalid(notes.error());
  auto pub_date = top->optional_text("pub_date");
  if (!pub_date) return as_invalid(pub_date.error());
  auto platforms = top->object("platforms");
  if (!platforms) return as_invalid(platforms.error());
  // Has to follow the last read of the top object: keys not asked for by then are what it refuses.
  if (auto done = top->finish(); !done) return as_invalid(done.error());
  auto version = parse_semver(*version_text);
  if (!version) return kInvalidInstallerRelease.fail("version is not SemVer: " + *version_text);
  // Only the entry of the wanted platform is opened, so the contents of the others are not
  // checked. A missing entry is an updater failure, not an invalid document.
  const auto entry_it = (*platforms)->find(platform);
  if (entry_it == (*platforms)->end()) {
    return kUpdaterFailed.fail("the release offers no package for " + std::string(platform));
  }
  auto entry = JsonObject::from(*entry_it);
  if (!entry) return as_invalid(entry.error());
  auto url = entry->text("url");
  if (!url) return as_invalid(url.error());
  auto signature_text = entry->text("signature");
  if (!signature_text) return as_invalid(signature_text.error());
  if (auto done = entry->finish(); !done) return as_invalid(done.error());
  if (!url->starts_with("https://")) {
    return kInvalidInstallerRelease.fail("the package URL is not an HTTPS URL: " + *url);
  }
  auto signature = base64_decode(*signature_text);
  if (!signature) return kPackageSignatureNotBase64.fail();
  // Absent notes become empty text, while an absent date stays absent.
  return InstallerRelease{std::move(*version), notes->value_or(""), std::move(*pub_date),
                          std::move(*url), std::move(*signature)};
}

Result<UpdaterSettings> production_updater_settings() {
  auto share = platform::resource_folder(config::kShareFolderName);
  if (!share) return std::unexpected(io_error(share.error().text));
  std::string origin = config::kOriginOverride;
  // An override replaces scheme and host together; the endpoint path is appended in either case.
  if (origin.empty()) origin = "https://" + std::string(config::kHost);
  UpdaterSettings settings;
  settings.endpoint = origin + std::string(kEndpointPath);
  settings.public_key = config::kUpdaterPublicKey;
  // config::kVersion has to be valid SemVer, since the parse result is dereferenced directly.
  settings.current_version = *parse_semver(config::kVersion);
  // Climbs two levels, from <root>/share/<folder> to <root>.
  settings.install_root = share->parent_path().parent_path();
  settings.client.extra_root_pem = config::kExtraRootPem;
#ifdef KOVRIX_TEST_HOOKS
  // The window's tests cannot wait half a minute for a stall.
  if (const char* stall = std::getenv("KOVRIX_TEST_UPDATE_STALL_MS")) {
    settings.download_stall_timeout = std::chrono::milliseconds(std::atoll(stall));
  }
#endif
  return settings;
}

FoundUpdate found_update(const InstallerRelease& release, const SemVer& current_version) {
  return FoundUpdate{release.version.to_string(), release.notes, release.pub_date,
                     current_version.to_string()};
}

Result<std::optional<InstallerRelease>> check_installer_update(const UpdaterSettings& settings,
                                                               std::chrono::milliseconds timeout,
                                                               bool allow_downgrade) {
  // The key is only tested here, not used: without one that parses, no package could be verified
  // later, so no request is made.
  if (auto key = updater_key(settings); !key) return std::unexpected(key.error());
#ifdef _WIN32
  if (auto reported = report_failed_setup(settings); !reported)
    return std::unexpected(reported.error());
#endif
  auto document =
      download_limited(client_for(settings, timeout), settings.endpoint, kReleaseDocumentLimit);
  if (!document) return std::unexpected(updater_error_of(document.error()));
  auto release = parse_installer_release(*document);
  if (!release) return std::unexpected(release.error());
  const auto order = compare_semver(release->version, settings.current_version);
  // With 1.6.0 running, 1.7.0 is offered in either mode, 1.5.0 only with allow_downgrade, and
  // 1.6.0 in neither.
  if (order > 0 || (allow_downgrade && order != 0)) return std::optional(std::move(*release));
  return std::optional<InstallerRelease>();
}

Result<InstalledUpdate> download_and_install(const UpdaterSettings& settings,
                                             const InstallerRelease& release,
                                             const UpdateEvents& events) {
  auto key = updater_key(settings);
  if (!key) return std::unexpected(key.error());
  // Asked before the download, so a copy that cannot be replaced costs no transfer. The opened
  // parent folder is kept and passed to place_package.
  auto parent = require_own_tree(settings);
  if (!parent) return std::unexpected(parent.error());
  const auto client =
      client_for(settings, settings.download_timeout, settings.download_stall_timeout);
  // A batch of one request, hence front() for the package below.
  DownloadRequest request{release.url, kPackageLimit, events.started, events.progress};
  auto package = download_all(client, std::span(&request, 1));
  if (!package) return std::unexpected(updater_error_of(package.error()));
  auto comment = verify_minisign(*key, release.signature, package->front());
  if (!comment) return std::unexpected(comment.error());
  if (auto bound = require_signed_release(*comment, release, settings.current_version); !bound) {
    return std::unexpected(bound.error());
  }
  auto installed = place_package(settings, *parent, release, package->front());
  if (!installed) return installed;
  // Reached only after placing succeeded; an unset callback is skipped.
  if (events.finished) events.finished();
  return installed;
}

Result<void> start_installed_update(const UpdaterSettings& settings,
                                    const std::optional<InstalledUpdate>& installed,
                                    Relaunch relaunch) {
#ifdef _WIN32
  // Comes before the Relaunch test because the stored setup still has to run when nothing is to be
  // relaunched.
  if (installed && !installed->setup.empty())
    return start_setup(settings, installed->setup, relaunch);
#endif
  if (relaunch == Relaunch::none) return {};
  const auto exe = installed_executable(settings);
  auto started = platform::start_detached(exe, {});
  if (started) return {};
  // Without a replaced tree there is nothing to put back, as after a plain restart, so the start
  // error is returned alone.
  if (!installed || installed->previous_tree.empty()) {
    return std::unexpected(cannot_start(exe, started.error().text));
  }
  std::string text =
      "cannot start the new version of the installer: " + started.error().text + "; ";
  // Both outcomes end in an error, since the new version did not start either way; only the text
  // tells which tree now stands at the installed path.
  if (auto put_back = put_back_previous_tree(settings, *installed); put_back) {
    text += "the previous version is back in place in " + path_text(settings.install_root);
  } else {
    text += "putting the previous version back failed too, so the new one stays in place: " +
            put_back.error().message;
  }
  return kUpdaterFailed.fail(text);
}

std::filesystem::path installed_executable(const UpdaterSettings& settings) {
  return settings.install_root / "bin" / path_from_text(installed_executable_name());
}

}  // namespace kovrix::content
