// The Windows installation is the setup's: the verified setup is stored in updates\ of the
// installed folder and started in passive mode; a setup that failed left why in
// updates\failed-setup.txt, which the next check reports once.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "config.hpp"
#include "content/content_errors.hpp"
#include "content/installer_placement.hpp"
#include "platform/programs.hpp"

namespace kovrix::content {
namespace {

constexpr std::string_view kUninstaller = "Uninstall.exe";
constexpr std::string_view kUpdatesFolder = "updates";
constexpr std::string_view kFailedSetupRecord = "updates/failed-setup.txt";
constexpr std::string_view kAsideSuffix = ".aside";
constexpr std::string_view kSetupSuffix = "-setup.exe";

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

}  // namespace

std::string installed_executable_name() {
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
  for (const std::string& rel : {std::string(kUninstaller), "bin/" + installed_executable_name()}) {
    const auto file = root->status(rel);
    if (!file || !*file || !(*file)->regular) return refused();
  }
  return root;
}

Result<InstalledUpdate> place_package(const UpdaterSettings&, const fs::Root& folder,
                                      const InstallerRelease& release, std::string_view package) {
  auto setup = store_setup(folder, release, package);
  if (!setup) return std::unexpected(setup.error());
  return InstalledUpdate{{}, std::move(*setup)};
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

Result<void> start_setup(const UpdaterSettings& settings, const std::filesystem::path& setup,
                         Relaunch relaunch) {
  std::vector<std::string> arguments{"/P",
                                     "/WAITPID=" + std::to_string(platform::current_process_id())};
  if (relaunch == Relaunch::new_version) {
    arguments.push_back("/RELAUNCH=\"" + path_text(installed_executable(settings)) + "\"");
  }
  // The setup's own rule: the folder comes last, unquoted even with spaces.
  arguments.push_back("/D=" + path_text(settings.install_root));
  if (auto started = platform::start_detached(setup, arguments); !started) {
    return std::unexpected(cannot_start(setup, started.error().text));
  }
  return {};
}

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

}  // namespace kovrix::content
