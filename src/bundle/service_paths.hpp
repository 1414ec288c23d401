// The installer's own folder in every install target and everything in it, named once. It
// lives beside the bundle's contract because a bundle may not ship a file there; install/
// is what creates and reads these paths.
//
// Relative paths are '/'-separated below the target's root.
#pragma once

#include <string_view>

namespace kovrix {

inline constexpr std::string_view kServiceFolderName = ".kovrix-installer";
// The two state manifests (install/install_target.hpp).
inline constexpr std::string_view kManagedFilesRel = ".kovrix-installer/managed-files.json";
inline constexpr std::string_view kInstalledStateRel = ".kovrix-installer/installed-state.json";
// The operation lock and the log (install/operation_lock.hpp).
inline constexpr std::string_view kOperationLockRel = ".kovrix-installer/operation.lock";
inline constexpr std::string_view kLogFolderRel = ".kovrix-installer/logs";
inline constexpr std::string_view kLogFileName = "installer.jsonl";
// One folder per transaction, removal and backup, each named after its transaction.
inline constexpr std::string_view kTransactionsRel = ".kovrix-installer/transactions";
inline constexpr std::string_view kRemovalsRel = ".kovrix-installer/removals";
inline constexpr std::string_view kBackupsRel = ".kovrix-installer/backups";

}  // namespace kovrix
