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
#include "content/installer_package.hpp"
#include "fs/gate.hpp"
#include "platform/folders.hpp"

namespace kovrix::content {
namespace {

constexpr std::string_view kEndpointPath = "/codex-plugin-downloads/latest.json";
constexpr std::uint64_t kReleaseDocumentLimit = 1024 * 1024;
constexpr std::uint64_t kPackageLimit = 512ull * 1024 * 1024;

// The download client's errors carry Russian texts for the plugin panel; the updater's texts
// keep the library's own words (they say "timed out" for a time-out) behind its own prefix.
InstallerError updater_error_of(const InstallerError& error) {
  const std::string& message = error.message;
  if (kRequestFailed.is(error)) {
    const std::size_t colon = message.find(": ");
    return kUpdaterNetworkError(colon == std::string::npos ? message : message.substr(colon + 2));
  }
  if (kHttpStatus.is(error)) {
    const std::size_t status = message.find("HTTP ");
    return kUpdaterHttpError(status == std::string::npos ? message : message.substr(status));
  }
  if (kDownloadTooLarge.is(error)) {
    return kUpdaterFailed("the update server's answer is larger than the updater accepts");
  }
  return kUpdaterFailed("the updater's HTTPS client failed: " + message);
}

Result<MinisignPublicKey> updater_key(const UpdaterSettings& settings) {
  if (settings.public_key.empty()) return kUpdaterNotConfigured.fail();
  const auto file = base64_decode(settings.public_key);
  if (!file) return kUpdaterFailed.fail("the updater public key is not Base64 text");
  return parse_minisign_public_key(*file);
}

ContentClient client_for(const UpdaterSettings& settings, std::chrono::milliseconds overall,
                         std::chrono::milliseconds stall = {}) {
  ContentClientOptions options = settings.client;
  options.overall_timeout = overall;
  options.stall_timeout = stall;
  options.connect_timeout = std::min(options.connect_timeout, overall);
  return build_content_client(settings.current_version, options);
}

// A failed step of the installation, with the folder it failed in.
InstallerError step_failed(std::string_view step, const std::filesystem::path& folder,
                           std::string_view why) {
  return kUpdaterFailed(std::string(step) + " " + path_text(folder) + ": " + std::string(why));
}

// The signed comment binds the package to one product, version and platform, and the version
// must be an update: otherwise an old genuine package could be offered as a new one.
Result<void> require_signed_release(std::string_view comment, const InstallerRelease& release,
                                    const SemVer& current_version) {
  const std::string expected = std::string(config::kExecutableName) + " " +
                               release.version.to_string() + " " + std::string(kInstallerPlatform);
  if (comment != expected) {
    InstallerError refused = kSignedForAnotherRelease();
    refused.details = {"signed: " + std::string(comment), "offered: " + expected};
    return std::unexpected(std::move(refused));
  }
  if (compare_semver(release.version, current_version) <= 0) {
    InstallerError refused = kSignedVersionNotNewer();
    refused.details = {"signed: " + std::string(comment),
                       "running: " + current_version.to_string()};
    return std::unexpected(std::move(refused));
  }
  return {};
}

#ifdef _WIN32
constexpr std::string_view kUninstaller = "Uninstall.exe";
constexpr std::string_view kUpdatesFolder = "updates";
constexpr std::string_view kFailedSetupRecord = "updates/failed-setup.txt";
constexpr std::string_view kAsideSuffix = ".aside";
constexpr std::string_view kSetupSuffix = "-setup.exe";

std::string executable_file() {
  return std::string(config::kExecutableName) + ".exe";
}

// Only the folder the setup installed is ever updated: the setup installs where it is told, and
// a copy that is no installation (a build folder) would get a second one beside it. Answers the
// installed folder.
Result<fs::Root> require_own_tree(const UpdaterSettings& settings) {
  auto refused = [&] {
    return kUpdaterFailed.fail(
        "this installer was not installed by its setup and cannot replace itself; update it the "
        "way it was installed: " +
        path_text(settings.install_root));
  };
  auto root = fs::Root::open_following(settings.install_root);
  if (!root) return refused();
  for (const std::string& rel : {std::string(kUninstaller), "bin/" + executable_file()}) {
    const auto file = root->status(rel);
    if (!file || !*file || !(*file)->regular) return refused();
  }
  return root;
}

// The verified setup, stored under a name of its own in updates\ of the installed folder.
Result<std::filesystem::path> store_setup(const fs::Root& root, const InstallerRelease& release,
                                          std::string_view setup) {
  auto id = new_uuid_v4();
  if (!id) return std::unexpected(id.error());
  if (auto made = root.ensure_directory(kUpdatesFolder); !made) {
    return std::unexpected(
        step_failed("cannot make the folder of the update in", root.path(), made.error().message));
  }
  const std::string file = std::string(config::kExecutableName) + "-" +
                           release.version.to_string() + "-" + *id + std::string(kSetupSuffix);
  const auto folder = root.path() / kUpdatesFolder;
  if (auto written = root.write_new(std::string(kUpdatesFolder) + "/" + file, setup, false);
      !written) {
    return std::unexpected(
        step_failed("cannot store the update's setup in", folder, written.error().message));
  }
  return folder / path_from_text(file);
}

// The setup writes UTF-16LE after a byte-order mark; anything else is taken as UTF-8. Unpaired
// surrogates become U+FFFD.
std::string record_text(std::string_view bytes) {
  if (!bytes.starts_with("\xff\xfe")) return utf8_lossy(bytes);
  std::u16string units;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return utf8_from_utf16(units);
}

// What a setup the updater started wrote when it failed: the version it was to install, then
// why. Reported once.
Result<void> report_failed_setup(const UpdaterSettings& settings) {
  auto root = fs::Root::open_following(settings.install_root);
  if (!root) return {};
  const auto record = root->status(kFailedSetupRecord);
  if (!record || !*record || !(*record)->regular) return {};
  auto bytes = root->read(kFailedSetupRecord, 8192);
  (void)root->remove_file(kFailedSetupRecord);
  if (!bytes) return {};
  const std::string text = record_text(*bytes);
  std::string_view rest = text;
  const auto line = [&rest] {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view first = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (first.ends_with('\r')) first.remove_suffix(1);
    return std::string(first);
  };
  const std::string version = line();
  const std::string why = line();
  return kUpdaterFailed.fail("the update to " + version + " was not installed and version " +
                             settings.current_version.to_string() +
                             " keeps running: its setup failed: " + why);
}
#else
// The folder holding the installed tree: the tree, its lock and the folders an update makes
// beside it are all reached from it by name. The folder itself may be reached through links,
// as the user placed it.
Result<fs::Root> open_tree_parent(const UpdaterSettings& settings) {
  return fs::Root::open_following(settings.install_root.parent_path());
}

std::string tree_name(const UpdaterSettings& settings) {
  return path_bytes(settings.install_root.filename());
}

// Only a folder that is the installer's own tree is ever renamed or has siblings removed.
// Answers the folder it stands in.
Result<fs::Root> require_own_tree(const UpdaterSettings& settings) {
  auto refused = [&] {
    return kUpdaterFailed.fail(
        "this installer does not run from a self-contained installed tree and cannot replace "
        "it; update it the way it was installed: " +
        path_text(settings.install_root));
  };
  if (settings.install_root.filename() != config::kExecutableName) return refused();
  auto parent = open_tree_parent(settings);
  if (!parent) return refused();
  const auto exe = parent->status(tree_name(settings) + "/bin/" + config::kExecutableName);
  if (!exe || !*exe || !(*exe)->regular) return refused();
  return parent;
}

std::string sibling(const UpdaterSettings& settings, std::string_view kind, std::string_view id) {
  return "." + tree_name(settings) + "." + std::string(kind) + "-" + std::string(id);
}

// The lock beside the tree; nullopt when another process holds it.
Result<std::optional<fs::Lock>> lock_beside_tree(const UpdaterSettings& settings,
                                                 const fs::Root& parent) {
  const std::string name = "." + tree_name(settings) + ".lock";
  auto lock = parent.lock(name, io_error("the lock beside the tree is a link or a folder"));
  if (lock) return lock;
  InstallerError failed = step_failed("cannot lock the folder of the installed tree", parent.path(),
                                      lock.error().message);
  failed.details = lock.error().details;
  return std::unexpected(std::move(failed));
}

Result<fs::Lock> take_lock(const UpdaterSettings& settings, const fs::Root& parent) {
  auto lock = lock_beside_tree(settings, parent);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) {
    return kUpdaterFailed.fail("another copy of the installer is changing " +
                               path_text(settings.install_root) +
                               " at this moment; try again when it has finished");
  }
  return std::move(**lock);
}

constexpr std::chrono::seconds kProgramCheckLimit{30};
constexpr std::size_t kProgramOutputLimit = 4096;

// The unpacked tree's program must start and name the offered version before it replaces
// anything: a package whose program cannot run is refused while the old tree is still in place.
Result<void> require_working_program(const fs::Root& parent, std::string_view tree,
                                     const SemVer& version) {
  const std::string rel = std::string(tree) + "/bin/" + std::string(config::kExecutableName);
  const auto exe = parent.path() / path_from_text(rel);
  const auto status = parent.status(rel);
  if (!status || !*status || !(*status)->regular) {
    return kUpdaterFailed.fail("the update package holds no bin/" +
                               std::string(config::kExecutableName));
  }
  auto ran = platform::run_program({path_bytes(exe), "--version"}, kProgramCheckLimit,
                                   kProgramOutputLimit);
  if (!ran) {
    InstallerError refused =
        kUpdaterFailed("the update's program cannot be started: " + ran.error().text);
    refused.details = {path_text(exe)};
    return std::unexpected(std::move(refused));
  }
  std::string_view answer = ran->out;
  if (answer.ends_with('\n')) answer.remove_suffix(1);
  if (ran->exit_code == 0 && answer == version.to_string()) return {};
  InstallerError refused =
      kUpdaterFailed("the update's program does not name the offered version " +
                     version.to_string() + " when asked for its version");
  refused.details = {
      ran->timed_out ? "it did not end within " + std::to_string(kProgramCheckLimit.count()) + " s"
      : ran->exit_code ? "exit status " + std::to_string(*ran->exit_code)
                       : "ended by a signal",
      "output: " + std::string(answer)};
  return std::unexpected(std::move(refused));
}

// Unpacks into a new sibling folder, proves its program, and exchanges it with the tree. The
// old tree is kept beside it.
Result<InstalledUpdate> install_package(const UpdaterSettings& settings, const fs::Root& parent,
                                        const InstallerRelease& release, std::string_view package) {
  auto lock = take_lock(settings, parent);
  if (!lock) return std::unexpected(lock.error());
  auto id = new_uuid_v4();
  if (!id) return std::unexpected(id.error());
  const auto& root = settings.install_root;
  const std::string staging = sibling(settings, "new", *id);
  const std::string previous = sibling(settings, "previous", *id);
  const auto discard_staging = [&] { (void)parent.remove_tree(staging); };
  if (auto unpacked = unpack_installer_package(package, parent, staging); !unpacked) {
    discard_staging();
    InstallerError error = unpacked.error();
    // The folder's name is left out: the digits of its id are no words for the page to sort.
    error.message = "cannot unpack the update beside " + path_text(root) + ": " + error.message;
    error.details.push_back(path_text(parent.path() / path_from_text(staging)));
    return std::unexpected(std::move(error));
  }
  if (auto proven = require_working_program(parent, staging, release.version); !proven) {
    discard_staging();
    return std::unexpected(proven.error());
  }
  if (auto swapped = parent.exchange(staging, tree_name(settings)); !swapped) {
    discard_staging();
    return std::unexpected(
        step_failed("cannot swap the new tree into", root, swapped.error().message));
  }
  // The old tree is now under the staging name. Named as what it is, unless the rename fails:
  // the update is in place either way.
  if (parent.rename(staging, previous))
    return InstalledUpdate{parent.path() / path_from_text(previous), {}};
  return InstalledUpdate{parent.path() / path_from_text(staging), {}};
}

#endif

// Whether this process runs from the installed tree, rather than from an older tree that an
// update moved aside (or from another folder altogether).
bool runs_installed_tree(const UpdaterSettings& settings) {
  const auto running = settings.running_executable();
  return running && running->lexically_normal().parent_path().parent_path() ==
                        settings.install_root.lexically_normal();
}

}  // namespace

Result<InstallerRelease> parse_installer_release(std::string_view document,
                                                 std::string_view platform) {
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
  if (auto done = top->finish(); !done) return as_invalid(done.error());
  auto version = parse_semver(*version_text);
  if (!version) return kInvalidInstallerRelease.fail("version is not SemVer: " + *version_text);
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
  return InstallerRelease{std::move(*version), notes->value_or(""), std::move(*pub_date),
                          std::move(*url), std::move(*signature)};
}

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
  if (order > 0 || (allow_downgrade && order != 0)) return std::optional(std::move(*release));
  return std::optional<InstallerRelease>();
}

Result<InstalledUpdate> download_and_install(const UpdaterSettings& settings,
                                             const InstallerRelease& release,
                                             const UpdateEvents& events) {
  auto key = updater_key(settings);
  if (!key) return std::unexpected(key.error());
  auto parent = require_own_tree(settings);
  if (!parent) return std::unexpected(parent.error());
  const auto client =
      client_for(settings, settings.download_timeout, settings.download_stall_timeout);
  DownloadRequest request{release.url, kPackageLimit, events.started, events.progress};
  auto package = download_all(client, std::span(&request, 1));
  if (!package) return std::unexpected(updater_error_of(package.error()));
  auto comment = verify_minisign(*key, release.signature, package->front());
  if (!comment) return std::unexpected(comment.error());
  if (auto bound = require_signed_release(*comment, release, settings.current_version); !bound) {
    return std::unexpected(bound.error());
  }
#ifdef _WIN32
  auto setup = store_setup(*parent, release, package->front());
  if (!setup) return std::unexpected(setup.error());
  InstalledUpdate installed{{}, std::move(*setup)};
#else
  auto installed = install_package(settings, *parent, release, package->front());
  if (!installed) return installed;
#endif
  if (events.finished) events.finished();
  return installed;
}

Result<void> start_installed_update(const UpdaterSettings& settings,
                                    const std::optional<InstalledUpdate>& installed,
                                    Relaunch relaunch) {
  const auto cannot_start = [](const std::filesystem::path& program, std::string_view why) {
    return kUpdaterFailed("cannot start " + path_text(program) + ": " + std::string(why));
  };
#ifdef _WIN32
  if (installed && !installed->setup.empty()) {
    std::vector<std::string> arguments{
        "/P", "/WAITPID=" + std::to_string(platform::current_process_id())};
    if (relaunch == Relaunch::new_version) {
      arguments.push_back("/RELAUNCH=\"" + path_text(installed_executable(settings)) + "\"");
    }
    // The setup's own rule: the folder comes last, unquoted even with spaces.
    arguments.push_back("/D=" + path_text(settings.install_root));
    if (auto started = platform::start_detached(installed->setup, arguments); !started) {
      return std::unexpected(cannot_start(installed->setup, started.error().text));
    }
    return {};
  }
#endif
  if (relaunch == Relaunch::none) return {};
  const auto exe = installed_executable(settings);
  auto started = platform::start_detached(exe, {});
  if (started) return {};
  if (!installed || installed->previous_tree.empty()) {
    return std::unexpected(cannot_start(exe, started.error().text));
  }
  std::string text =
      "cannot start the new version of the installer: " + started.error().text + "; ";
  if (auto put_back = put_back_previous_tree(settings, *installed); put_back) {
    text += "the previous version is back in place in " + path_text(settings.install_root);
  } else {
    text += "putting the previous version back failed too, so the new one stays in place: " +
            put_back.error().message;
  }
  return kUpdaterFailed.fail(text);
}

std::filesystem::path installed_executable(const UpdaterSettings& settings) {
#ifdef _WIN32
  return settings.install_root / "bin" / executable_file();
#else
  return settings.install_root / "bin" / config::kExecutableName;
#endif
}

#ifdef _WIN32
Result<void> put_back_previous_tree(const UpdaterSettings&, const InstalledUpdate&) {
  // The setup puts the previous files back itself when it fails.
  return kUpdaterFailed.fail("an update through the setup leaves no previous tree to put back");
}

Result<void> discard_previous_trees(const UpdaterSettings& settings) {
  auto root = require_own_tree(settings);
  if (!root) return {};
  if (!runs_installed_tree(settings)) return {};
  // A file still in use (a copy of the program that was running, a setup not yet ended) is
  // refused by Windows; it goes at a later start.
  const auto remove_matching = [&root](std::string_view folder, std::string_view suffix) {
    auto entries = root->list(folder);
    if (!entries) return;
    for (const auto& entry : *entries) {
      if (entry.status.is_link_or_directory() || !entry.name.ends_with(suffix)) continue;
      (void)root->remove_file(std::string(folder) + "/" + entry.name);
    }
  };
  if (const auto bin = root->status("bin"); bin && *bin && (*bin)->is_real_directory()) {
    remove_matching("bin", kAsideSuffix);
  }
  if (const auto updates = root->status(kUpdatesFolder);
      updates && *updates && (*updates)->is_real_directory()) {
    remove_matching(kUpdatesFolder, kSetupSuffix);
  }
  return {};
}
#else
Result<void> put_back_previous_tree(const UpdaterSettings& settings,
                                    const InstalledUpdate& installed) {
  const auto& root = settings.install_root;
  auto parent = open_tree_parent(settings);
  if (!parent) return std::unexpected(parent.error());
  // Only a sibling of the tree is ever swapped back in.
  const auto previous = fs::relative_below(parent->path(), installed.previous_tree);
  if (!previous || previous->find('/') != std::string::npos)
    return std::unexpected(
        step_failed("cannot put the previous tree back into", root,
                    "it is not beside the tree: " + path_text(installed.previous_tree)));
  auto lock = take_lock(settings, *parent);
  if (!lock) return std::unexpected(lock.error());
  if (auto swapped = parent->exchange(*previous, tree_name(settings)); !swapped) {
    return std::unexpected(
        step_failed("cannot put the previous tree back into", root, swapped.error().message));
  }
  // What stands there now is the new tree that did not start; a failure to remove it leaves it
  // to the next clean-up.
  (void)parent->remove_tree(*previous);
  return {};
}

Result<void> discard_previous_trees(const UpdaterSettings& settings) {
  auto parent = require_own_tree(settings);
  if (!parent) return {};
  if (!runs_installed_tree(settings)) return {};
  auto entries = parent->list({});
  if (!entries) return std::unexpected(entries.error());
  const std::string prefix = "." + tree_name(settings) + ".";
  std::vector<std::string> leftovers;
  for (const auto& entry : *entries) {
    if (!entry.status.is_real_directory() || !entry.name.starts_with(prefix)) continue;
    const std::string_view kind = std::string_view(entry.name).substr(prefix.size());
    if (kind.starts_with("previous-") || kind.starts_with("new-")) leftovers.push_back(entry.name);
  }
  if (leftovers.empty()) return {};
  // Another process holding the lock is unpacking, swapping or removing these itself.
  auto lock = lock_beside_tree(settings, *parent);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return {};
  for (const auto& leftover : leftovers) {
    if (auto removed = parent->remove_tree(leftover); !removed) {
      return std::unexpected(step_failed("cannot remove", parent->path() / path_from_text(leftover),
                                         removed.error().message));
    }
  }
  return {};
}

#endif

}  // namespace kovrix::content
