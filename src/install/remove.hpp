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

// What a removal refuses, besides "io_error".
// The state manifests disagree, or managed-files.json is missing.
inline constexpr ErrorRow kManagedStateInconsistent{
    "managed_state_inconsistent",
    "Удаление остановлено: managed-files.json отсутствует или не совпадает с "
    "installed-state.json. Сначала восстановите состояние."};
// A state manifest is a link or a folder when it is retired or replaced.
inline constexpr ErrorRow kUnsafeStateFile{"unsafe_state_file",
                                           "State manifest заменён ссылкой или каталогом."};

// Lock, recovery, scan, then the removal; one log record when something was prepared.
Result<OperationOutcome> remove_target(const OperationContext& ctx);

}  // namespace kovrix::install
