// The frame every operation on a target starts with: the lock, then recovery of what a crash
// left behind, then the scan.
#pragma once

#include "base/error.hpp"
#include "install/operation_context.hpp"
#include "install/operation_lock.hpp"
#include "install/scan.hpp"
#include "install/status.hpp"

namespace kovrix::install {

// acquire_operation_lock, then recover_transactions (recovery.hpp) and recover_removals
// (removal_folder.hpp), then scan_target. The lock stays held for as long as the caller keeps
// the result; on failure it is already released.
struct OpenedTarget {
  OperationLock lock;
  TargetScan scan;
};
Result<OpenedTarget> open_target(const OperationContext& ctx);

// open_target, answering the scan's status; the lock is released before returning.
Result<PluginStatus> read_status_locked(const OperationContext& ctx);

// A target whose root does not exist answers "not_prepared" without the lock, recovery or
// creating anything; otherwise this is read_status_locked().
Result<PluginStatus> read_target_status(const OperationContext& ctx);

}  // namespace kovrix::install
