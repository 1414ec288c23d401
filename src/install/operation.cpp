#include "install/operation.hpp"

#include "fs/gate.hpp"
#include "install/recovery.hpp"
#include "install/removal_folder.hpp"

namespace kovrix::install {

Result<OpenedTarget> open_target(const OperationContext& ctx) {
  auto root = fs::Root::open_target(ctx.target.root);
  if (!root) return std::unexpected(root.error());
  auto lock = acquire_operation_lock(*root);
  if (!lock) return std::unexpected(lock.error());
  if (auto recovered = recover_transactions(ctx, *root); !recovered)
    return std::unexpected(recovered.error());
  if (auto recovered = recover_removals(ctx, *root); !recovered)
    return std::unexpected(recovered.error());
  auto scan = scan_target(ctx, *root);
  if (!scan) return std::unexpected(scan.error());
  return OpenedTarget{std::move(*root), std::move(*lock), std::move(*scan)};
}

Result<PluginStatus> read_status_locked(const OperationContext& ctx) {
  auto opened = open_target(ctx);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->scan.status);
}

Result<PluginStatus> read_target_status(const OperationContext& ctx) {
  auto root = fs::Root::open_if_exists(ctx.target.root, fs::kUnsafeRoot());
  if (root && !*root) {
    auto status = bundle_status(ctx);
    for (const auto& file : ctx.bundle.metadata.files)
      status.files.push_back({file.path, FileCondition::missing, file.sha256, std::nullopt});
    return status;
  }
  return read_status_locked(ctx);
}

}  // namespace kovrix::install
