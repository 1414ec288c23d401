// The per-target operation lock and the installer log, both in the target's service folder.
//
// The lock, `.kovrix-installer/operation.lock`, serialises every operation on one target
// across threads, descriptors and processes alike. It is never waited for: a second contender
// fails at once with "operation_in_progress". It is an exclusive lock on a descriptor of its
// own, so taking it twice in one operation fails too; the OS releases it when the holding
// process dies, so a crash never blocks later operations (recovery.hpp repairs what the
// crashed operation left). The lock file is created empty and is never written, truncated or
// deleted.
//
// Calling sequence of an operation that changes a target:
//   auto lock = acquire_operation_lock(ctx);     // first step; keep `lock` alive throughout
//   recover_transactions(ctx); scan_target(ctx);  // then commit, scan again
//   append_log_record(ctx, "prepare", paths);     // still under the lock, only on success
//   // dropping `lock` unlocks and closes the descriptor
//
// The log, `.kovrix-installer/logs/installer.jsonl`, gets one compact JSON line per
// successful change. A failure to append it is the result of the whole operation although
// its changes stay committed; a write that fails is cut back, so no torn line is left for the
// next record to glue itself to.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"
#include "bundle/service_paths.hpp"
#include "fs/gate.hpp"
#include "install/operation_context.hpp"

namespace kovrix::install {

// The held lock: movable, not copyable; destruction releases it.
class OperationLock {
 public:
  explicit OperationLock(fs::Lock lock) : lock_(std::move(lock)) {}

 private:
  fs::Lock lock_;
};

// Creates the root, the service folder and the empty lock file when missing. Errors:
// those of ensure_target_root/ensure_safe_parent, "unsafe_operation_lock", "io_error",
// "operation_in_progress". Nothing is created or removed when the lock path is unsafe.
Result<OperationLock> acquire_operation_lock(const OperationContext& ctx);

// One record: members in name order, compact, ending with a line feed.
std::string log_record_text(std::string_view installer_version, std::string_view operation,
                            std::span<const std::string> relative_paths, SystemTime time);

// Appends the record for `operation` ("prepare" or "remove") with the current UTC time.
// Call only with the lock held and after the change is committed and re-scanned.
Result<void> append_log_record(const OperationContext& ctx, std::string_view operation,
                               std::span<const std::string> relative_paths);

}  // namespace kovrix::install
