// The scan of one install target: every bundle file's condition, the files the bundle does
// not know, whether the two state manifests agree, and the flags and phase that gate every
// operation. The scan never changes anything in the target.
#pragma once

#include <optional>

#include "base/error.hpp"
#include "fs/gate.hpp"
#include "install/install_target.hpp"
#include "install/operation_context.hpp"
#include "install/status.hpp"

namespace kovrix::install {

// + the walk's error text: the target's tree could not be walked.
inline constexpr ErrorRow kWalkError{"walk_error", "Не удалось проверить marketplace: "};

struct TargetScan {
  PluginStatus status;
  std::optional<InstalledState> installed_state;
  bool managed_consistent = false;  // read_managed_files() succeeded
};

// Everything of the status that does not depend on what is on disk.
PluginStatus bundle_status(const OperationContext& ctx);

// Call with the target's OperationLock held in `root` and after recover_transactions()
// (recovery.hpp). Every error ends the scan unchanged.
Result<TargetScan> scan_target(const OperationContext& ctx, const fs::Root& root);

}  // namespace kovrix::install
