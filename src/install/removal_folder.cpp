/*
 * Removes an installation by renaming its files into a removal folder, so the work can be undone
 * until installed-state.json is retired or replaced. RemovalRun lists the renames in order, and
 * restore_moved_entries plays such a list backwards. After a crash that list is gone, so moved_by
 * rebuilds it from the folder: fixed names stand for the manifests, and other files keep their
 * relative path. Plugin files must be moved before the manifests are replaced, because the reduced
 * manifests list what the first step preserved.
 */
#include "install/removal_folder.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "fs/gate.hpp"
#include "fs/safe_paths.hpp"
#include "install/operation_lock.hpp"
#include "install/transaction.hpp"

namespace kovrix::install {
namespace {

// Names at the top of a removal folder that are not moved-out files.
constexpr std::string_view kRetiredManaged = "state-0";
// This name or old-state-1 inside the folder is the evidence that installed-state.json was moved;
// removal_took_effect and delete_removal_folder both depend on it.
constexpr std::string_view kRetiredInstalled = "state-1";
constexpr std::string_view kOldManaged = "old-state-0";
constexpr std::string_view kOldInstalled = "old-state-1";
// The new-* files are written complete and then renamed over to the target, so their absence
// beside an old-state-* file means the switch happened.
constexpr std::string_view kNewManaged = "new-managed.json";
constexpr std::string_view kNewInstalled = "new-installed.json";
constexpr std::array<std::string_view, 6> kReservedNames = {
    kRetiredManaged, kRetiredInstalled, kOldManaged, kOldInstalled, kNewManaged, kNewInstalled};

// Children stand before their parents, since plugins/kovrix can be empty only after assets and
// .codex-plugin are gone.
constexpr std::array<std::string_view, 6> kPrunedFolders = {
    "plugins/kovrix/assets", "plugins/kovrix/.codex-plugin",
    "plugins/kovrix",        "plugins",
    ".agents/plugins",       ".agents"};

InstallerError unsafe_state_file() {
  return make_error("unsafe_state_file", "State manifest заменён ссылкой или каталогом.");
}

std::string below(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + std::string(name);
}

// "a/b/c" gives "a/b"; a name without a slash gives an empty string.
std::string parent_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// Any kind of entry counts as present; a failed look counts as absent.
bool exists_no_follow(const fs::Root& root, std::string_view rel) {
  auto status = root.status(rel);
  return status && status->has_value();
}

// Renames a state manifest into the removal folder; a missing one is skipped.
Result<void> move_manifest(const fs::Root& root, std::string_view manifest, std::string to,
                           RemovalRun& run) {
  auto status = root.status(manifest);
  if (!status) return std::unexpected(status.error());
  if (!*status) return {};
  if ((*status)->is_link_or_directory()) return std::unexpected(unsafe_state_file());
  if (auto moved = root.rename(manifest, to); !moved) return moved;
  // Recorded only after the rename worked, so the list never names a move that did not happen.
  run.moved.push_back({std::string(manifest), std::move(to)});
  return {};
}

// installed-state.json was retired or replaced: the removal took effect.
bool removal_took_effect(const fs::Root& root, std::string_view folder) {
  // state-1 means the manifest was retired. With old-state-1 the new file decides: if
  // new-installed.json is still in the folder, the crash fell between the two renames, the target
  // has no installed state, and the removal is undone; if it is gone, the new state is in place.
  return exists_no_follow(root, below(folder, kRetiredInstalled)) ||
         (exists_no_follow(root, below(folder, kOldInstalled)) &&
          !exists_no_follow(root, below(folder, kNewInstalled)));
}

// The moved-out files below `rel` of a removal folder, without following links.
Result<void> collect_moved_files(const fs::Root& root, std::string_view folder,
                                 const std::string& rel, std::vector<MovedEntry>& moved) {
  // An empty `rel` means the top of the removal folder; the recursion passes longer paths.
  auto listing = root.list(rel.empty() ? std::string(folder) : below(folder, rel));
  if (!listing) return std::unexpected(listing.error());
  // Makes the result independent of the order the listing happens to have.
  std::ranges::sort(*listing, {}, &fs::DirEntry::name);
  for (const auto& entry : *listing) {
    // Reserved names count only at the top: a plugin file called state-0 deeper down is still
    // collected.
    if (rel.empty() && (std::ranges::find(kReservedNames, entry.name) != kReservedNames.end() ||
                        entry.name == kKeptMarker))
      continue;
    const std::string child = rel.empty() ? entry.name : below(rel, entry.name);
    if (entry.status.is_real_directory()) {
      if (auto walked = collect_moved_files(root, folder, child, moved); !walked) return walked;
      continue;
    }
    if (!entry.status.regular) continue;
    // Only what a removal could have moved here goes back; anything else goes with the folder.
    if (fs::resolve_relative_path(root.path(), child))
      moved.push_back({child, below(folder, child)});
  }
  return {};
}

// What a crashed removal moved, in the order it moved it.
Result<std::vector<MovedEntry>> moved_by(const fs::Root& root, std::string_view folder) {
  // Files come first and the manifests after them, installed state last. The restore runs
  // backwards, so it starts with installed-state.json.
  std::vector<MovedEntry> moved;
  if (auto files = collect_moved_files(root, folder, {}, moved); !files)
    return std::unexpected(files.error());
  const std::pair<std::string_view, std::string_view> manifests[] = {
      {kRetiredManaged, kManagedFilesRel},
      {kOldManaged, kManagedFilesRel},
      {kRetiredInstalled, kInstalledStateRel},
      {kOldInstalled, kInstalledStateRel}};
  for (const auto& [name, manifest] : manifests)
    if (exists_no_follow(root, below(folder, name)))
      moved.push_back({std::string(manifest), below(folder, name)});
  return moved;
}

// Three ways out: a folder marked as kept is left alone, a removal that took effect is finished,
// and any other is undone.
Result<void> recover_removal(const OperationContext& ctx, const fs::Root& root,
                             const std::string& folder) {
  if (exists_no_follow(root, below(folder, kKeptMarker))) return {};
  if (removal_took_effect(root, folder)) {
    if (auto deleted = delete_removal_folder(root, folder); !deleted) return deleted;
    return prune_empty_folders(ctx);
  }
  auto moved = moved_by(root, folder);
  if (!moved) return std::unexpected(moved.error());
  std::vector<std::string> kept;
  // Passing `kept` turns an occupied place into an entry in the list, so the remaining files still
  // go back.
  if (auto restored = restore_moved_entries(ctx, *moved, &kept); !restored) return restored;
  if (kept.empty()) return delete_removal_folder(root, folder);
  // What is left is only what could not go back: leave it where it is, once, and say so.
  for (auto name : kReservedNames)
    if (exists_no_follow(root, below(folder, name)))
      if (auto removed = root.remove_file(below(folder, name)); !removed) return removed;
  // Written before the log record, so a later recovery stops at the marker and the same files are
  // not logged again.
  if (auto marked = root.write_new(below(folder, kKeptMarker), {}); !marked) return marked;
  std::vector<std::string> where;
  // A plugin file has the same relative path inside the folder, so folder plus path is where it
  // now lies.
  for (const auto& path : kept) where.push_back(below(folder, path));
  return append_log_record(ctx, "remove_recovery", where);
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

// Deletes the contents entry by entry and the folder itself at the end. The order matters when
// this is interrupted: as long as anything else remains, the evidence that the removal took effect
// remains too, and recovery goes on deleting instead of restoring half of the files.
Result<void> delete_removal_folder(const fs::Root& root, std::string_view folder) {
  auto listing = root.list(folder);
  if (!listing) return std::unexpected(listing.error());
  auto is_marker = [](const fs::DirEntry& entry) {
    return entry.name == kRetiredInstalled || entry.name == kOldInstalled;
  };
  // Puts the evidence last and keeps the order otherwise: plugins, state-1, state-0 becomes
  // plugins, state-0, state-1.
  std::ranges::stable_partition(*listing, [&](const auto& entry) { return !is_marker(entry); });
  for (const auto& entry : *listing)
    if (auto removed = root.remove_tree(below(folder, entry.name)); !removed) return removed;
  if (auto removed = root.remove_empty_directory(folder); !removed)
    return std::unexpected(removed.error());
  return {};
}

// Moves a file only if its digest is still the installed one; a changed file or a non-file stays
// and is noted as preserved. After an error `run` still lists the moves made so far, which is what
// restore_moved_entries needs to undo them.
Result<void> move_out_unchanged_files(const OperationContext& ctx, const InstalledState& state,
                                      RemovalRun& run) {
  auto root = open_target_root(ctx.target);
  if (!root) return std::unexpected(root.error());
  for (const auto& file : state.managed_files) {
    if (auto path = fs::resolve_relative_path(ctx.target.root, file.path); !path)
      return std::unexpected(path.error());
    auto status = root->status(file.path);
    if (!status) return std::unexpected(status.error());
    // Already gone: neither removed nor preserved, so a reduced manifest will not list it either.
    if (!*status) continue;
    if (!(*status)->regular) {
      run.preserved.push_back(file.path);
      continue;
    }
    auto digest = root->hash(file.path);
    if (!digest) return std::unexpected(digest.error());
    if (digest->sha256 != file.sha256) {
      run.preserved.push_back(file.path);
      continue;
    }
    // The relative path is kept below the folder; collect_moved_files derives the original place
    // from it after a crash.
    std::string to = below(run.folder, file.path);
    if (auto made = root->ensure_directory(parent_of(to)); !made) return made;
    if (auto moved = root->rename(file.path, to); !moved) return moved;
    // Follows the rename, which still needs `to`; the move leaves it empty.
    run.moved.push_back({file.path, std::move(to)});
    run.removed.push_back(file.path);
  }
  return {};
}

// For a removal that leaves no state behind. The installed state goes last: a crash between the
// two moves leaves no state-1, so recovery puts the first manifest back.
Result<void> retire_state_manifests(const OperationContext& ctx, RemovalRun& run) {
  auto root = open_target_root(ctx.target);
  if (!root) return std::unexpected(root.error());
  if (auto moved = move_manifest(*root, kManagedFilesRel, below(run.folder, kRetiredManaged), run);
      !moved)
    return moved;
  return move_manifest(*root, kInstalledStateRel, below(run.folder, kRetiredInstalled), run);
}

// For a removal that keeps some files managed. Both new manifests are written in full before
// either old one is moved, so a failed write leaves the target's manifests in place.
Result<void> replace_state_manifests(const OperationContext& ctx, const InstalledState& state,
                                     RemovalRun& run) {
  auto root = open_target_root(ctx.target);
  if (!root) return std::unexpected(root.error());
  InstalledState reduced = state;
  // Needs run.preserved as filled by move_out_unchanged_files; all other fields of the old state
  // are carried over.
  reduced.managed_files = remaining_files(state, run.preserved);
  const std::string new_managed = below(run.folder, kNewManaged);
  const std::string new_installed = below(run.folder, kNewInstalled);
  if (auto written = root->write_new(
          new_managed, serialize_state_manifest(ManagedFilesState{1, reduced.managed_files}));
      !written)
    return written;
  if (auto written = root->write_new(new_installed, serialize_state_manifest(reduced)); !written)
    return written;

  const std::tuple<std::string_view, std::string_view, const std::string*> switches[] = {
      {kManagedFilesRel, kOldManaged, &new_managed},
      {kInstalledStateRel, kOldInstalled, &new_installed}};
  for (const auto& [manifest, old_name, fresh] : switches) {
    // The old manifest is set aside rather than overwritten, so an undo can bring it back.
    if (auto moved = move_manifest(*root, manifest, below(run.folder, old_name), run); !moved)
      return moved;
    // Not recorded in run.moved: an undo does not move the new manifest back but replaces it with
    // the old one.
    if (auto renamed = root->rename(*fresh, manifest); !renamed) return renamed;
  }
  return {};
}

// Undoes moves from the last to the first. Without `kept`, the first occupied place ends it with
// an error, and entries handled before that stay restored; with `kept`, the path is noted and the
// loop goes on.
Result<void> restore_moved_entries(const OperationContext& ctx,
                                   const std::vector<MovedEntry>& moved,
                                   std::vector<std::string>* kept) {
  auto root = open_target_root(ctx.target);
  if (!root) return std::unexpected(root.error());
  for (auto entry = moved.rbegin(); entry != moved.rend(); ++entry) {
    auto aside = root->status(entry->to);
    if (!aside) return std::unexpected(aside.error());
    // Nothing lies aside any more, for example because an interrupted restore already put it back.
    // Skipping it lets the restore be repeated.
    if (!*aside) continue;
    const bool manifest = entry->from == kManagedFilesRel || entry->from == kInstalledStateRel;
    auto current = root->status(entry->from);
    // An unsafe parent is not returned here; it counts as an occupied place below.
    if (!current && current.error().code != fs::kUnsafeParentCode)
      return std::unexpected(current.error());
    // A free place is always usable. An occupied one is usable only for a manifest with a regular
    // file there, which may be the new one from replace_state_manifests; a file at a plugin path
    // is left alone.
    const bool replaceable = current && (!*current || (manifest && (*current)->regular));
    if (!replaceable) {
      // Something the user put there, or a folder on the way that is now a link: never
      // destroyed, never crossed. The moved-out file stays where it is.
      if (kept == nullptr)
        return std::unexpected(current ? io_error("File exists") : current.error());
      kept->push_back(entry->from);
      continue;
    }
    // The original folder may no longer exist, and the rename needs it.
    if (auto made = root->ensure_directory(parent_of(entry->from)); !made) return made;
    if (auto renamed = root->rename(entry->to, entry->from); !renamed) return renamed;
  }
  return {};
}

// Tries a fixed list of folders and passes over those that are absent or not real folders.
Result<void> prune_empty_folders(const OperationContext& ctx) {
  auto root = open_target_root(ctx.target);
  if (!root) return std::unexpected(root.error());
  for (auto rel : kPrunedFolders) {
    if (auto folder = fs::resolve_relative_path(ctx.target.root, rel); !folder)
      return std::unexpected(folder.error());
    // A folder that is a link, or lies below one, is not the installer's to remove.
    auto status = root->status(rel);
    if (!status && status.error().code == fs::kUnsafeParentCode) continue;
    if (!status) return std::unexpected(status.error());
    if (!*status || !(*status)->is_real_directory()) continue;
    if (auto removed = root->remove_empty_directory(rel); !removed)
      return std::unexpected(removed.error());
  }
  return {};
}

// Settles every removal folder in the listing and stops at the first error. Entries that are not
// real folders are ignored, whereas recover_transactions refuses them.
Result<void> recover_removals(const OperationContext& ctx) {
  auto root = open_target_root(ctx.target);
  if (!root) return std::unexpected(root.error());
  auto status = root->status(kRemovalsRel);
  // A missing folder has nothing to recover; anything but a real folder is refused by the
  // next removal's safe folder creation, and is never walked into here.
  if (!status || !*status || !(*status)->is_real_directory()) return {};
  auto listing = root->list(kRemovalsRel);
  if (!listing) return std::unexpected(listing.error());
  for (const auto& entry : *listing) {
    if (!entry.status.is_real_directory()) continue;
    if (auto recovered = recover_removal(ctx, *root, below(kRemovalsRel, entry.name)); !recovered)
      return recovered;
  }
  return {};
}

// Reads only. Lists files from folders that carry the kept marker, since in an unmarked one
// recovery may still put them back or delete them.
Result<std::vector<std::string>> kept_removal_files(const OperationContext& ctx) {
  std::vector<std::string> files;
  auto root = open_target_root(ctx.target);
  if (!root) return std::unexpected(root.error());
  auto status = root->status(kRemovalsRel);
  if (!status || !*status || !(*status)->is_real_directory()) return files;
  auto listing = root->list(kRemovalsRel);
  if (!listing) return std::unexpected(listing.error());
  for (const auto& entry : *listing) {
    const std::string folder = below(kRemovalsRel, entry.name);
    if (!entry.status.is_real_directory() || !exists_no_follow(*root, below(folder, kKeptMarker)))
      continue;
    std::vector<MovedEntry> moved;
    if (auto collected = collect_moved_files(*root, folder, {}, moved); !collected)
      return std::unexpected(collected.error());
    // `to` is the place inside the removal folder, relative to the target root, and not the path
    // the file once had.
    for (auto& file : moved) files.push_back(std::move(file.to));
  }
  return files;
}

}  // namespace kovrix::install
