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
// An operation that changes a target starts with open_target (operation.hpp), which opens the
// target's root, takes the lock in it, then runs recover_transactions (recovery.hpp) and
// recover_removals (removal_folder.hpp), then scans; it keeps the returned lock alive
// throughout, and every later step goes through the root it carries:
//   auto opened = open_target(ctx);                           // root, lock, recovery, scan
//   ... commit, scan again, through opened->root ...
//   append_log_record(ctx, opened->root, "prepare", paths);   // still under the lock
//   // dropping `opened` unlocks and closes the descriptors
//
// The log, `.kovrix-installer/logs/installer.jsonl`, gets one compact JSON line per
// successful change, including a rollback or a removal recovery that moved or kept a user's
// file. A failure to append it is the result of the whole operation although its changes stay
// committed; a write that fails is cut back, so no torn line is left for the next record to
// glue itself to.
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

// What the lock and the log refuse, besides "io_error".
// The lock path, looked at without following links, is a link or a folder.
inline constexpr ErrorRow kLockReplaced{
    "unsafe_operation_lock", "Файл блокировки установщика заменён ссылкой или каталогом."};
// What the lock opened is a folder or a link, or the file has a second name.
inline constexpr ErrorRow kLockUnsafeType{"unsafe_operation_lock",
                                          "Файл блокировки установщика имеет небезопасный тип."};
// The lock cannot be taken at once, whatever the reason.
inline constexpr ErrorRow kOperationInProgress{
    "operation_in_progress",
    "Другая копия установщика уже меняет файлы. Дождитесь завершения и повторите."};
// The log is a link, a folder or a second name of a file.
inline constexpr ErrorRow kUnsafeLogFile{"unsafe_log_file",
                                         "Файл журнала заменён ссылкой или каталогом."};

// The held lock: movable, not copyable; destruction releases it.
class OperationLock {
 public:
  explicit OperationLock(fs::Lock lock) : lock_(std::move(lock)) {}

 private:
  fs::Lock lock_;
};

// Takes the lock in the target's `root` (fs::Root::open_target), creating the service folder
// and the empty lock file when missing. Errors: those of Root::ensure_parent,
// "unsafe_operation_lock" (a link, a folder or a second name at the lock path), "io_error",
// "operation_in_progress". The lock file is not created, nor anything removed, when the lock
// path is unsafe.
Result<OperationLock> acquire_operation_lock(const fs::Root& root);

// One record: members in name order, compact, ending with a line feed.
std::string log_record_text(std::string_view installer_version, std::string_view operation,
                            std::span<const std::string> relative_paths, SystemTime time);

// Appends the record for `operation` ("prepare", "remove", "rollback", "remove_recovery") with
// the current UTC time, in the target's `root`. Call only with the lock held and after the
// change is committed. Errors: those of Root::ensure_directory, "unsafe_log_file" (a link,
// folder or second name at the log), "io_error".
Result<void> append_log_record(const OperationContext& ctx, const fs::Root& root,
                               std::string_view operation,
                               std::span<const std::string> relative_paths);

}  // namespace kovrix::install
