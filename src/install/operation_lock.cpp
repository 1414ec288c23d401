#include "install/operation_lock.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "fs/relative_path.hpp"

namespace kovrix::install {
Result<OperationLock> acquire_operation_lock(const fs::Root& root) {
  if (auto made = root.ensure_parent(kOperationLockRel); !made)
    return std::unexpected(made.error());
  auto status = root.status(kOperationLockRel);
  if (!status) return std::unexpected(status.error());
  if (*status && (*status)->is_link_or_directory()) return kLockReplaced.fail();
  // A second name would let another folder's program reach (and delete) the file we lock.
  if (*status && (*status)->links > 1) return kLockUnsafeType.fail();

  // A link or folder there now replaced the lock file between the status query and the open.
  auto lock = root.lock(kOperationLockRel, kLockUnsafeType());
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return kOperationInProgress.fail();
  return OperationLock(std::move(**lock));
}

std::string log_record_text(std::string_view installer_version, std::string_view operation,
                            std::span<const std::string> relative_paths, SystemTime time) {
  // A name-sorted object: the member order follows from the names, not from this code.
  nlohmann::json record;
  record["time"] = format_rfc3339_utc(time);
  // A constant, so a record may be written only once the operation has succeeded.
  record["result"] = "success";
  record["relative_paths"] = nlohmann::json::array();
  for (const auto& path : relative_paths) record["relative_paths"].push_back(path);
  record["operation"] = operation;
  record["installer_version"] = installer_version;
  // Compact output escapes line breaks inside strings, so one record is exactly one line. The
  // replace handler turns invalid UTF-8 in a path into U+FFFD, where the default handler would
  // throw.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<void> append_log_record(const OperationContext& ctx, const fs::Root& root,
                               std::string_view operation,
                               std::span<const std::string> relative_paths) {
  if (auto made = root.ensure_directory(kLogFolderRel); !made) return made;
  const std::string path = fs::join(kLogFolderRel, kLogFileName);
  auto status = root.status(path);
  if (!status) return std::unexpected(status.error());
  // A second name would make our records land in a file outside the service folder.
  if (*status && ((*status)->is_link_or_directory() || (*status)->links > 1))
    return kUnsafeLogFile.fail();

  const SystemTime now = std::chrono::system_clock::now();
  const auto text = log_record_text(ctx.installer_version, operation, relative_paths, now);
  return root.append(path, text);
}

}  // namespace kovrix::install
