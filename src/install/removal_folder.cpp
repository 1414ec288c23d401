#include "install/removal_folder.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "base/encoding.hpp"
#include "fs/gate.hpp"
#include "fs/relative_path.hpp"
#include "fs/safe_paths.hpp"
#include "install/operation_lock.hpp"
#include "install/remove.hpp"
#include "install/transaction.hpp"

namespace kovrix::install {
namespace {

// Names at the top of a removal folder that are not moved-out files.
constexpr std::string_view kRetiredManaged = "state-0";
constexpr std::string_view kRetiredInstalled = "state-1";
constexpr std::string_view kOldManaged = "old-state-0";
constexpr std::string_view kOldInstalled = "old-state-1";
constexpr std::string_view kNewManaged = "new-managed.json";
constexpr std::string_view kNewInstalled = "new-installed.json";
constexpr std::array<std::string_view, 6> kReservedNames = {
    kRetiredManaged, kRetiredInstalled, kOldManaged, kOldInstalled, kNewManaged, kNewInstalled};
// The moved-out files, below a folder of their own: a project file named like a marker
// ("state-1", "kept") must not read as one. Removal folders of earlier versions hold them at
// the top, beside the markers; recovery still reads those.
constexpr std::string_view kMovedFolder = "files";

// Children stand before their parents, since plugins/kovrix can be empty only after assets and
// .codex-plugin are gone.
constexpr std::array<std::string_view, 6> kPrunedFolders = {
    "plugins/kovrix/assets", "plugins/kovrix/.codex-plugin",
    "plugins/kovrix",        "plugins",
    ".agents/plugins",       ".agents"};

// Renames a state manifest into the removal folder; a missing one is skipped.
Result<void> move_manifest(const fs::Root& root, std::string_view manifest, std::string to,
                           RemovalRun& run) {
  auto status = root.status(manifest);
  if (!status) return std::unexpected(status.error());
  if (!*status) return {};
  if ((*status)->is_link_or_directory()) return kUnsafeStateFile.fail();
  if (auto moved = root.rename(manifest, to); !moved) return moved;
  run.moved.push_back({std::string(manifest), std::move(to)});
  return {};
}

// installed-state.json was retired or replaced: the removal took effect.
bool removal_took_effect(const fs::Root& root, std::string_view folder) {
  return root.exists(fs::join(folder, kRetiredInstalled)) ||
         (root.exists(fs::join(folder, kOldInstalled)) &&
          !root.exists(fs::join(folder, kNewInstalled)));
}

// The folder of a removal folder whose contents stand at their relative paths.
std::string moved_files_top(const fs::Root& root, std::string_view folder) {
  auto status = root.status(fs::join(folder, kMovedFolder));
  if (status && *status && (*status)->is_real_directory()) return fs::join(folder, kMovedFolder);
  return std::string(folder);  // the layout of earlier versions
}

// The moved-out files below `rel` of `top`, without following links; at the top of a removal
// folder of the earlier layout the markers are passed over.
Result<void> collect_moved_files(const fs::Root& root, std::string_view top, const std::string& rel,
                                 bool beside_markers, std::vector<MovedEntry>& moved) {
  auto listing = root.list(rel.empty() ? std::string(top) : fs::join(top, rel));
  if (!listing) return std::unexpected(listing.error());
  std::ranges::sort(*listing, {}, &fs::DirEntry::name);
  for (const auto& entry : *listing) {
    if (rel.empty() && beside_markers &&
        (std::ranges::find(kReservedNames, entry.name) != kReservedNames.end() ||
         entry.name == kKeptMarker))
      continue;
    const std::string child = fs::join(rel, entry.name);
    if (entry.status.is_real_directory()) {
      if (auto walked = collect_moved_files(root, top, child, beside_markers, moved); !walked)
        return walked;
      continue;
    }
    if (!entry.status.regular) continue;
    if (fs::resolve_relative_path(root.path(), child))
      moved.push_back({child, fs::join(top, child)});
  }
  return {};
}

Result<std::vector<MovedEntry>> moved_files_of(const fs::Root& root, std::string_view folder) {
  const std::string top = moved_files_top(root, folder);
  std::vector<MovedEntry> moved;
  if (auto files = collect_moved_files(root, top, {}, top == folder, moved); !files)
    return std::unexpected(files.error());
  return moved;
}

// The paths the removal's installed state lists: the one it moved aside if it did, otherwise
// the one still in place. Only these are the installer's to put back.
Result<std::set<std::string>> listed_paths(const OperationContext& ctx, const fs::Root& root,
                                           std::string_view folder) {
  const std::string moved_aside = fs::join(folder, kOldInstalled);
  const bool aside = root.exists(moved_aside);
  auto state = read_installed_state(
      root, aside ? std::string_view(moved_aside) : kInstalledStateRel, ctx.target.path_rule);
  if (!state) return std::unexpected(state.error());
  std::set<std::string> paths;
  if (*state)
    for (const auto& file : (*state)->managed_files) paths.insert(file.path);
  return paths;
}

// What a crashed removal moved, in the order it moved it; a file no state lists is answered
// in `unlisted` and stays where it is.
Result<std::vector<MovedEntry>> moved_by(const OperationContext& ctx, const fs::Root& root,
                                         std::string_view folder,
                                         std::vector<std::string>& unlisted) {
  auto listed = listed_paths(ctx, root, folder);
  if (!listed) return std::unexpected(listed.error());
  auto files = moved_files_of(root, folder);
  if (!files) return std::unexpected(files.error());
  std::vector<MovedEntry> moved;
  for (auto& file : *files) {
    if (listed->contains(file.from))
      moved.push_back(std::move(file));
    else
      unlisted.push_back(std::move(file.to));
  }
  const std::pair<std::string_view, std::string_view> manifests[] = {
      {kRetiredManaged, kManagedFilesRel},
      {kOldManaged, kManagedFilesRel},
      {kRetiredInstalled, kInstalledStateRel},
      {kOldInstalled, kInstalledStateRel}};
  for (const auto& [name, manifest] : manifests)
    if (root.exists(fs::join(folder, name)))
      moved.push_back({std::string(manifest), fs::join(folder, name)});
  return moved;
}

Result<void> recover_removal(const OperationContext& ctx, const fs::Root& root,
                             const std::string& folder) {
  if (root.exists(fs::join(folder, kKeptMarker))) return {};
  if (removal_took_effect(root, folder)) {
    if (auto deleted = delete_removal_folder(root, folder); !deleted) return deleted;
    return prune_empty_folders(ctx, root);
  }
  std::vector<std::string> kept;
  auto moved = moved_by(ctx, root, folder, kept);
  if (!moved) return std::unexpected(moved.error());
  if (auto restored = restore_moved_entries(root, *moved, &kept); !restored) return restored;
  if (kept.empty()) return delete_removal_folder(root, folder);
  // What is left is only what could not go back: it stays where it is, a state manifest
  // included, and the log says where. Nothing of it is deleted: the marker is all recovery
  // writes here.
  if (auto marked = root.write_new(fs::join(folder, kKeptMarker), {}); !marked) return marked;
  return append_log_record(ctx, root, "remove_recovery", kept);
}

// Copies the recorded entries in their old order. A file the user changed keeps its installed
// digest, so it still counts as modified later.
std::vector<bundle::BundleFile> remaining_files(const InstalledState& state,
                                                const std::vector<std::string>& preserved) {
  std::vector<bundle::BundleFile> remaining;
  for (const auto& file : state.managed_files)
    if (std::ranges::find(preserved, file.path) != preserved.end()) remaining.push_back(file);
  return remaining;
}

}  // namespace

Result<void> delete_removal_folder(const fs::Root& root, std::string_view folder) {
  auto listing = root.list(folder);
  if (!listing) return std::unexpected(listing.error());
  auto is_marker = [](const fs::DirEntry& entry) {
    return entry.name == kRetiredInstalled || entry.name == kOldInstalled;
  };
  std::ranges::stable_partition(*listing, [&](const auto& entry) { return !is_marker(entry); });
  for (const auto& entry : *listing)
    if (auto removed = root.remove_tree(fs::join(folder, entry.name)); !removed) return removed;
  if (auto removed = root.remove_empty_directory(folder); !removed)
    return std::unexpected(removed.error());
  return {};
}

Result<void> move_out_unchanged_files(const fs::Root& root, const InstalledState& state,
                                      RemovalRun& run) {
  for (const auto& file : state.managed_files) {
    if (auto path = fs::resolve_relative_path(root.path(), file.path); !path)
      return std::unexpected(path.error());
    auto status = root.status(file.path);
    if (!status) return std::unexpected(status.error());
    if (!*status) continue;
    if (!(*status)->regular) {
      run.preserved.push_back(file.path);
      continue;
    }
    auto digest = root.hash(file.path);
    if (!digest) return std::unexpected(digest.error());
    if (digest->sha256 != file.sha256) {
      run.preserved.push_back(file.path);
      continue;
    }
    std::string to = fs::join(fs::join(run.folder, kMovedFolder), file.path);
    if (auto made = root.ensure_directory(fs::parent(to)); !made) return made;
    if (auto moved = root.rename_new(file.path, to); !moved) return moved;
    run.moved.push_back({file.path, std::move(to)});
    run.removed.push_back(file.path);
  }
  return {};
}

Result<void> retire_state_manifests(const fs::Root& root, RemovalRun& run) {
  if (auto moved =
          move_manifest(root, kManagedFilesRel, fs::join(run.folder, kRetiredManaged), run);
      !moved)
    return moved;
  return move_manifest(root, kInstalledStateRel, fs::join(run.folder, kRetiredInstalled), run);
}

Result<void> replace_state_manifests(const fs::Root& root, const InstalledState& state,
                                     RemovalRun& run) {
  InstalledState reduced = state;
  reduced.managed_files = remaining_files(state, run.preserved);
  const std::string new_managed = fs::join(run.folder, kNewManaged);
  const std::string new_installed = fs::join(run.folder, kNewInstalled);
  if (auto written = root.write_new(
          new_managed, serialize_state_manifest(ManagedFilesState{1, reduced.managed_files}));
      !written)
    return written;
  if (auto written = root.write_new(new_installed, serialize_state_manifest(reduced)); !written)
    return written;

  const std::tuple<std::string_view, std::string_view, const std::string*> switches[] = {
      {kManagedFilesRel, kOldManaged, &new_managed},
      {kInstalledStateRel, kOldInstalled, &new_installed}};
  for (const auto& [manifest, old_name, fresh] : switches) {
    if (auto moved = move_manifest(root, manifest, fs::join(run.folder, old_name), run); !moved)
      return moved;
    if (auto renamed = root.rename(*fresh, manifest); !renamed) return renamed;
  }
  return {};
}

Result<void> restore_moved_entries(const fs::Root& root, const std::vector<MovedEntry>& moved,
                                   std::vector<std::string>* kept) {
  for (auto entry = moved.rbegin(); entry != moved.rend(); ++entry) {
    auto aside = root.status(entry->to);
    if (!aside) return std::unexpected(aside.error());
    if (!*aside) continue;
    const bool manifest = entry->from == kManagedFilesRel || entry->from == kInstalledStateRel;
    auto current = root.status(entry->from);
    if (!current && !fs::kUnsafeParent.is(current.error())) return std::unexpected(current.error());
    // Something the user put there, or a folder on the way that is now a link: never
    // destroyed, never crossed. Recovery keeps the moved-out file where it is; a removal
    // undoing itself fails, with the error of the rename that would have replaced it.
    const bool over_manifest = manifest && current && *current && (*current)->regular;
    const bool taken = !current || (*current && !over_manifest);
    if (taken && kept) {
      kept->push_back(entry->to);
      continue;
    }
    if (!current) return std::unexpected(current.error());
    if (auto made = root.ensure_directory(fs::parent(entry->from)); !made) return made;
    if (over_manifest) {
      // The installer's own reduced manifest stands there: the original goes back over it.
      if (auto renamed = root.rename(entry->to, entry->from); !renamed) return renamed;
      continue;
    }
    if (!kept) {
      if (auto renamed = root.rename_new(entry->to, entry->from); !renamed) return renamed;
      continue;
    }
    // Free when looked at; the rename itself makes sure it still is.
    auto renamed = root.rename_if_free(entry->to, entry->from);
    if (!renamed) return std::unexpected(renamed.error());
    if (!*renamed) kept->push_back(entry->to);
  }
  return {};
}

// A folder of the fixed list is the target's to prune only where its bundle puts files: the
// Claude project has no plugins/ or .agents/ of the installer's, and one there is the user's.
bool bundle_has_folder(const OperationContext& ctx, std::string_view folder) {
  return std::ranges::any_of(ctx.bundle.metadata.files, [&](const bundle::BundleFile& file) {
    return file.path.size() > folder.size() && file.path.starts_with(folder) &&
           file.path[folder.size()] == '/';
  });
}

Result<void> prune_empty_folders(const OperationContext& ctx, const fs::Root& root) {
  for (auto rel : kPrunedFolders) {
    if (!bundle_has_folder(ctx, rel)) continue;
    if (auto folder = fs::resolve_relative_path(root.path(), rel); !folder)
      return std::unexpected(folder.error());
    // A folder that is a link, or lies below one, is not the installer's to remove.
    auto status = root.status(rel);
    if (!status && fs::kUnsafeParent.is(status.error())) continue;
    if (!status) return std::unexpected(status.error());
    if (!*status || !(*status)->is_real_directory()) continue;
    if (auto removed = root.remove_empty_directory(rel); !removed)
      return std::unexpected(removed.error());
  }
  return {};
}

Result<void> recover_removals(const OperationContext& ctx, const fs::Root& root) {
  auto status = root.status(kRemovalsRel);
  // A missing folder has nothing to recover; anything but a real folder is refused by the
  // next removal's safe folder creation, and is never walked into here.
  if (!status || !*status || !(*status)->is_real_directory()) return {};
  auto listing = root.list(kRemovalsRel);
  if (!listing) return std::unexpected(listing.error());
  for (const auto& entry : *listing) {
    if (!entry.status.is_real_directory()) continue;
    if (auto recovered = recover_removal(ctx, root, fs::join(kRemovalsRel, entry.name)); !recovered)
      return recovered;
  }
  return {};
}

Result<std::vector<std::string>> kept_removal_files(const fs::Root& root) {
  std::vector<std::string> files;
  auto status = root.status(kRemovalsRel);
  if (!status || !*status || !(*status)->is_real_directory()) return files;
  auto listing = root.list(kRemovalsRel);
  if (!listing) return std::unexpected(listing.error());
  for (const auto& entry : *listing) {
    const std::string folder = fs::join(kRemovalsRel, entry.name);
    if (!entry.status.is_real_directory() || !root.exists(fs::join(folder, kKeptMarker))) continue;
    auto moved = moved_files_of(root, folder);
    if (!moved) return std::unexpected(moved.error());
    for (auto& file : *moved) files.push_back(std::move(file.to));
  }
  return files;
}

}  // namespace kovrix::install
