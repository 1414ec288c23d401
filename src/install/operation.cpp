/*
 * Opens a target's root, takes its lock, repairs what a crash left and scans, and can reduce the
 * result to a status. The order matters: recovery changes files and so needs the lock, and the
 * scan has to describe the repaired target. A failed step returns at once, which releases what was
 * taken.
 */
#include "install/operation.hpp"

#include "fs/gate.hpp"
#include "install/recovery.hpp"
#include "install/removal_folder.hpp"

namespace kovrix::install {

namespace {

// The frame from the lock on, in a root already open.
Result<OpenedTarget> open_in(const OperationContext& ctx, fs::Root root) {
  auto lock = acquire_operation_lock(root);
  if (!lock) return std::unexpected(lock.error());
  if (auto recovered = recover_transactions(ctx, root); !recovered)
    return std::unexpected(recovered.error());
  if (auto recovered = recover_removals(ctx, root); !recovered)
    return std::unexpected(recovered.error());
  auto scan = scan_target(ctx, root);
  if (!scan) return std::unexpected(scan.error());
  // Members are destroyed in reverse order, so the lock goes before the root.
  return OpenedTarget{std::move(root), std::move(*lock), std::move(*scan)};
}

}  // namespace

Result<OpenedTarget> open_target(const OperationContext& ctx) {
  auto root = fs::Root::open_target(ctx.target.root);
  if (!root) return std::unexpected(root.error());
  return open_in(ctx, std::move(*root));
}

Result<PluginStatus> read_status_locked(const OperationContext& ctx) {
  auto opened = open_target(ctx);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->scan.status);
}

Result<PluginStatus> read_target_status(const OperationContext& ctx) {
  auto root = fs::Root::open_if_exists(ctx.target.root, fs::kUnsafeRoot());
  // A root that cannot be opened as it is fails as the frame's own opening fails.
  if (!root) return read_status_locked(ctx);
  if (!*root) {
    // With no root there is nothing to scan: each bundle file is listed as missing, with the
    // bundle's hash.
    auto status = bundle_status(ctx);
    for (const auto& file : ctx.bundle.metadata.files)
      status.files.push_back({file.path, FileCondition::missing, file.sha256, std::nullopt});
    return status;
  }
  // Continues in the root just opened instead of opening it by path again.
  auto opened = open_in(ctx, std::move(**root));
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->scan.status);
}

}  // namespace kovrix::install
