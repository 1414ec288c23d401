#include "content/installer_update.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/minisign.hpp"
#include "config.hpp"
#include "content/installer_package.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace kovrix {
namespace {

constexpr std::string_view kEndpointPath = "/codex-plugin-downloads/latest.json";
constexpr std::string_view kPlatform = "linux-x86_64";
constexpr std::uint64_t kReleaseDocumentLimit = 1024 * 1024;
constexpr std::uint64_t kPackageLimit = 512ull * 1024 * 1024;

// The vocabulary of this module. The page sorts these texts by their words; keep each kind's
// word in its text and out of the others'.
InstallerError not_configured() {
  return make_error("updater_not_configured",
                    "the updater is not configured: this build carries no updater public key");
}
InstallerError network_error(std::string_view library_text) {
  return make_error("updater_network_error", "network error while contacting the update server: " +
                                                 std::string(library_text));
}
InstallerError server_refused(std::string_view status_text) {
  return make_error("updater_http_error", "the update server answered " + std::string(status_text));
}
InstallerError updater_failed(std::string_view why) {
  return make_error("updater_failed", std::string(why));
}
InstallerError invalid_release(std::string_view why) {
  return make_error("invalid_installer_release",
                    "the update server sent an invalid release document: " + std::string(why));
}
InstallerError invalid_release_signature() {
  return make_error("invalid_update_signature",
                    "the release's package signature is not Base64 text");
}

// The download client's errors carry Russian texts for the plugin panel; the updater's texts
// keep the library's own words (they say "timed out" for a time-out) behind its own prefix.
InstallerError updater_error_of(const InstallerError& error) {
  const std::string& message = error.message;
  if (error.code == "content_network_error") {
    const std::size_t colon = message.find(": ");
    return network_error(colon == std::string::npos ? message : message.substr(colon + 2));
  }
  if (error.code == "content_http_error") {
    const std::size_t status = message.find("HTTP ");
    return server_refused(status == std::string::npos ? message : message.substr(status));
  }
  if (error.code == "content_download_too_large") {
    return updater_failed("the update server's answer is larger than the updater accepts");
  }
  return updater_failed("the updater's HTTPS client failed: " + message);
}

Result<MinisignPublicKey> updater_key(const UpdaterSettings& settings) {
  if (settings.public_key.empty()) return std::unexpected(not_configured());
  const auto file = base64_decode(settings.public_key);
  if (!file) return std::unexpected(updater_failed("the updater public key is not Base64 text"));
  return parse_minisign_public_key(*file);
}

Result<ContentClient> client_for(const UpdaterSettings& settings,
                                 std::chrono::milliseconds overall) {
  ContentClientOptions options = settings.client;
  options.overall_timeout = overall;
  options.connect_timeout = std::min(options.connect_timeout, overall);
  auto client = build_content_client(settings.current_version, options);
  if (!client) return std::unexpected(updater_error_of(client.error()));
  return client;
}

Result<InstallerRelease> parse_release(std::string_view document) {
  const auto fail_with = [](const InstallerError& e) {
    return std::unexpected(invalid_release(e.message));
  };
  auto json = parse_json(document);
  if (!json) return fail_with(json.error());
  auto top = JsonObject::from(*json);
  if (!top) return fail_with(top.error());
  auto version_text = top->text("version");
  if (!version_text) return fail_with(version_text.error());
  auto notes = top->optional_text("notes");
  if (!notes) return fail_with(notes.error());
  auto pub_date = top->optional_text("pub_date");
  if (!pub_date) return fail_with(pub_date.error());
  auto platforms = top->object("platforms");
  if (!platforms) return fail_with(platforms.error());
  if (auto done = top->finish(); !done) return fail_with(done.error());
  auto version = parse_semver(*version_text);
  if (!version) return std::unexpected(invalid_release("version is not SemVer: " + *version_text));
  const auto entry_it = (*platforms)->find(kPlatform);
  if (entry_it == (*platforms)->end()) {
    return std::unexpected(
        updater_failed("the release offers no package for " + std::string(kPlatform)));
  }
  auto entry = JsonObject::from(*entry_it);
  if (!entry) return fail_with(entry.error());
  auto url = entry->text("url");
  if (!url) return fail_with(url.error());
  auto signature_text = entry->text("signature");
  if (!signature_text) return fail_with(signature_text.error());
  if (auto done = entry->finish(); !done) return fail_with(done.error());
  if (!url->starts_with("https://")) {
    return std::unexpected(invalid_release("the package URL is not an HTTPS URL: " + *url));
  }
  auto signature = base64_decode(*signature_text);
  if (!signature) return std::unexpected(invalid_release_signature());
  return InstallerRelease{std::move(*version), notes->value_or(""), std::move(*pub_date),
                          std::move(*url), std::move(*signature)};
}

// Only a folder that is the installer's own tree is ever renamed or has siblings removed.
Result<void> require_own_tree(const UpdaterSettings& settings) {
  const auto exe = platform::entry_status(installed_executable(settings));
  if (settings.install_root.filename() != config::kExecutableName || !exe || !exe->regular) {
    return std::unexpected(updater_failed(
        "this installer does not run from a self-contained installed tree and cannot replace "
        "it; update it the way it was installed: " +
        path_text(settings.install_root)));
  }
  return {};
}

std::filesystem::path sibling(const UpdaterSettings& settings, std::string_view kind,
                              std::string_view id) {
  const auto& root = settings.install_root;
  return root.parent_path() /
         ("." + root.filename().string() + "." + std::string(kind) + "-" + std::string(id));
}

Result<void> io(const platform::SysResult<void>& outcome) {
  if (!outcome) return std::unexpected(io_error(outcome.error().text));
  return {};
}

// Unpacks into a new sibling folder and swaps it with the tree. The old tree is kept.
Result<void> install_package(const UpdaterSettings& settings, std::string_view package) {
  auto id = new_uuid_v4();
  if (!id) return std::unexpected(id.error());
  const auto staging = sibling(settings, "new", *id);
  const auto previous = sibling(settings, "previous", *id);
  const auto discard_staging = [&] { (void)platform::remove_tree(staging); };
  if (auto unpacked = unpack_installer_package(package, staging); !unpacked) {
    discard_staging();
    return unpacked;
  }
  const auto exe = platform::entry_status(staging / "bin" / config::kExecutableName);
  if (!exe || !exe->regular) {
    discard_staging();
    return std::unexpected(
        updater_failed("the update package holds no bin/" + std::string(config::kExecutableName)));
  }
  if (auto moved = io(platform::rename_entry(settings.install_root, previous)); !moved) {
    discard_staging();
    return moved;
  }
  if (auto swapped = io(platform::rename_entry(staging, settings.install_root)); !swapped) {
    (void)platform::rename_entry(previous, settings.install_root);
    discard_staging();
    return swapped;
  }
  return {};
}

}  // namespace

Result<UpdaterSettings> production_updater_settings() {
  auto share = platform::resource_folder(config::kShareFolderName);
  if (!share) return std::unexpected(io_error(share.error().text));
  std::string origin = config::kOriginOverride;
  if (origin.empty()) origin = "https://" + std::string(config::kHost);
  UpdaterSettings settings;
  settings.endpoint = origin + std::string(kEndpointPath);
  settings.public_key = config::kUpdaterPublicKey;
  settings.current_version = *parse_semver(config::kVersion);
  settings.install_root = share->parent_path().parent_path();
  settings.client.extra_root_pem = config::kExtraRootPem;
  return settings;
}

Json installer_update_json(const InstallerRelease& release, const SemVer& current_version) {
  Json json = Json::object();
  json["version"] = release.version.to_string();
  json["body"] = release.notes;
  json["date"] = release.pub_date ? Json(*release.pub_date) : Json(nullptr);
  json["currentVersion"] = current_version.to_string();
  return json;
}

Result<std::optional<InstallerRelease>> check_installer_update(const UpdaterSettings& settings,
                                                               std::chrono::milliseconds timeout,
                                                               bool allow_downgrade) {
  if (auto key = updater_key(settings); !key) return std::unexpected(key.error());
  auto client = client_for(settings, timeout);
  if (!client) return std::unexpected(client.error());
  auto document = download_limited(*client, settings.endpoint, kReleaseDocumentLimit);
  if (!document) return std::unexpected(updater_error_of(document.error()));
  auto release = parse_release(*document);
  if (!release) return std::unexpected(release.error());
  const auto order = compare_semver(release->version, settings.current_version);
  if (order > 0 || (allow_downgrade && order != 0)) return std::optional(std::move(*release));
  return std::optional<InstallerRelease>();
}

Result<void> download_and_install(const UpdaterSettings& settings, const InstallerRelease& release,
                                  const UpdateEvents& events) {
  auto key = updater_key(settings);
  if (!key) return std::unexpected(key.error());
  if (auto own = require_own_tree(settings); !own) return own;
  auto client = client_for(settings, settings.download_timeout);
  if (!client) return std::unexpected(client.error());
  DownloadRequest request{release.url, kPackageLimit, events.started, events.progress};
  auto package = download_all(*client, std::span(&request, 1));
  if (!package) return std::unexpected(updater_error_of(package.error()));
  if (auto verified = verify_minisign(*key, release.signature, package->front()); !verified) {
    return verified;
  }
  if (auto installed = install_package(settings, package->front()); !installed) return installed;
  if (events.finished) events.finished();
  return {};
}

std::filesystem::path installed_executable(const UpdaterSettings& settings) {
  return settings.install_root / "bin" / config::kExecutableName;
}

Result<void> discard_previous_trees(const UpdaterSettings& settings) {
  if (auto own = require_own_tree(settings); !own) return {};
  const auto parent = settings.install_root.parent_path();
  auto entries = platform::list_directory(parent);
  if (!entries) return std::unexpected(io_error(entries.error().text));
  const std::string prefix = "." + settings.install_root.filename().string() + ".";
  for (const auto& entry : *entries) {
    if (!entry.status.is_real_directory() || !entry.name.starts_with(prefix)) continue;
    const std::string_view kind = std::string_view(entry.name).substr(prefix.size());
    if (!kind.starts_with("previous-") && !kind.starts_with("new-")) continue;
    if (auto removed = io(platform::remove_tree(parent / entry.name)); !removed) return removed;
  }
  return {};
}

}  // namespace kovrix
