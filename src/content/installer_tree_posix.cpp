// The Linux installation is a swap of the installed tree: the package is unpacked beside it,
// its program proven, and the two folders exchanged in one step under the lock beside the tree.
#include <string>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "config.hpp"
#include "content/content_errors.hpp"
#include "content/installer_package.hpp"
#include "content/installer_placement.hpp"
#include "platform/programs.hpp"

namespace kovrix::content {
namespace {

// The folder holding the installed tree: the tree, its lock and the folders an update makes
// beside it are all reached from it by name. The folder itself may be reached through links,
// as the user placed it.
Result<fs::Root> open_tree_parent(const UpdaterSettings& settings) {
  return fs::Root::open_following(settings.install_root.parent_path());
}

std::string tree_name(const UpdaterSettings& settings) {
  return path_bytes(settings.install_root.filename());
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
  const std::string rel = std::string(tree) + "/bin/" + installed_executable_name();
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

}  // namespace

std::string installed_executable_name() {
  return std::string(config::kExecutableName);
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
  const auto exe = parent->status(tree_name(settings) + "/bin/" + installed_executable_name());
  if (!exe || !*exe || !(*exe)->regular) return refused();
  return parent;
}

// Unpacks into a new sibling folder, proves its program, and exchanges it with the tree. The
// old tree is kept beside it.
Result<InstalledUpdate> place_package(const UpdaterSettings& settings, const fs::Root& parent,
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

}  // namespace kovrix::content
