// The frame every operation on a target starts with: the lock, then recovery of what a crash
// left behind, then the scan.
#pragma once

#include "base/error.hpp"
#include "fs/gate.hpp"
#include "install/operation_context.hpp"
#include "install/operation_lock.hpp"
#include "install/scan.hpp"
#include "install/status.hpp"

namespace kovrix::install {

// The target's root opened once (fs::Root::open_target: made when missing), then
// acquire_operation_lock in it, recover_transactions (recovery.hpp) and recover_removals
// (removal_folder.hpp), then scan_target. The lock stays held for as long as the caller keeps
// the result, and every step after these reaches the target through `root`; on failure the
// lock is already released.
struct OpenedTarget {
  fs::Root root;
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
