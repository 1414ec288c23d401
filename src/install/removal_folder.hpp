// The removal folder of an install target, shared by remove_target (remove.hpp) and the
// recovery of a removal a crash interrupted.
//
// Nothing is deleted one by one. Files are first moved into
// `.kovrix-installer/removals/<transaction id>/files/` (at their relative paths, apart from the
// markers below; folders of earlier versions hold them at the top and are still read), then the
// state manifests are retired there (`state-0`, `state-1`) or replaced by reduced ones
// (`new-managed.json`, `new-installed.json` switched in, the old ones kept as `old-state-0`,
// `old-state-1`), and only then is the removal folder deleted. A failure before the deletion
// moves everything back.
//
// A crash leaves the removal folder behind. Its layout alone says how far the removal got, so
// recover_removals(), run under the lock before any scan, finishes a removal whose
// installed-state.json was already retired or replaced and moves everything else back. The
// folder is deleted marker last, so that a crash during the deletion is still read right.
// Recovery never destroys anything: a moved-out file goes back only to a path the removal's
// installed state lists, and only where that path is free at the rename itself. Where
// something now stands there (the user wrote a file, made a folder), the moved-out file stays
// in the removal folder, which is then marked `kept`; a log record names every file that
// stays (a state manifest that could not go back included), later recoveries leave that folder
// alone, and the scan lists its moved-out files as unknown files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bundle/service_paths.hpp"
#include "fs/gate.hpp"
#include "install/install_target.hpp"
#include "install/operation_context.hpp"

namespace kovrix::install {

// The marker of a removal folder whose moved-out files recovery could not put back.
inline constexpr std::string_view kKeptMarker = "kept";

// With the target's OperationLock held in `root`, after recover_transactions(): finishes or
// undoes every removal folder a crash left behind and deletes it. Creates nothing.
Result<void> recover_removals(const OperationContext& ctx, const fs::Root& root);

// -- The steps of remove_target (remove.hpp), in their order, each through the root the ----
// -- operation opened ---------------------------------------------------------------------

// Paths relative to the target root, '/'-separated.
struct MovedEntry {
  std::string from;  // where the file or manifest was
  std::string to;    // where it is inside the removal folder
};

struct RemovalRun {
  std::string folder;  // the removal folder, relative to the target root
  std::vector<MovedEntry> moved;
  std::vector<std::string> removed;    // managed paths moved out
  std::vector<std::string> preserved;  // managed paths left because they changed
};

// Moves every managed file still holding its recorded content into the removal folder; a
// missing one is skipped, a changed one or a link or folder is preserved.
Result<void> move_out_unchanged_files(const fs::Root& root, const InstalledState& state,
                                      RemovalRun& run);
// Nothing stays managed: both manifests into the removal folder as state-0 and state-1.
Result<void> retire_state_manifests(const fs::Root& root, RemovalRun& run);
// Some files stay managed: manifests listing only them, with every other member kept.
Result<void> replace_state_manifests(const fs::Root& root, const InstalledState& state,
                                     RemovalRun& run);
// Moves back from the last to the first; the first failure stops it. A state manifest goes
// back over a file standing at its path (the installer's own reduced manifest); any other
// entry only where its path is free (a rename that never replaces), and otherwise stays where
// it is and its place in the removal folder is answered in `kept`; without `kept` that fails
// the restore, with the error of the rename that found the name taken.
Result<void> restore_moved_entries(const fs::Root& root, const std::vector<MovedEntry>& moved,
                                   std::vector<std::string>* kept = nullptr);
// Removes the fixed plugin folders when empty, those of them the target's bundle has files
// in; never anything with content, never the root (which always holds the service folder),
// never through a link.
Result<void> prune_empty_folders(const OperationContext& ctx, const fs::Root& root);
// Deletes a removal folder with everything in it, the marker that tells recovery whether the
// removal took effect last, so that a crash midway leaves a folder that is still judged the
// same way.
Result<void> delete_removal_folder(const fs::Root& root, std::string_view folder);
// Files of removal folders marked kept, as paths relative to the target root.
Result<std::vector<std::string>> kept_removal_files(const fs::Root& root);

}  // namespace kovrix::install
