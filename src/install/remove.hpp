// Remove: takes out of an install target what prepare put there, and nothing else. Only files
// listed in installed-state.json that still hold exactly the recorded content are removed; a
// managed file the user changed, or whose path is now a link or a folder, stays and stays
// managed. Unmanaged files, backups and the log are never touched. How the files leave, and
// what a crash midway leaves behind, is the removal folder's (removal_folder.hpp).
//
// Every path is reached through the target's root handle (fs/gate.hpp): a link or a file at a
// folder on the way to a managed file stops the removal with "unsafe_parent" naming the path.
#pragma once

#include "base/error.hpp"
#include "install/operation_context.hpp"
#include "install/status.hpp"

namespace kovrix::install {

// Lock, recovery, scan, then the removal; one log record when something was prepared.
Result<OperationOutcome> remove_target(const OperationContext& ctx);

}  // namespace kovrix::install
