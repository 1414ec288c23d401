// How a verified installer update is put in place, one file per platform:
// installer_tree_posix.cpp swaps the installed tree; installer_setup_win32.cpp stores the setup,
// hands over to it and reads what a failed setup left behind. installer_update.cpp checks,
// downloads and verifies a release, and calls on these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "content/installer_update.hpp"
#include "fs/gate.hpp"

namespace kovrix::content {

// The program's file name in bin/ of the installed tree.
std::string installed_executable_name();

// The folder an update is made through, when this installer runs from a tree it may replace
// (Linux: the folder holding the tree; Windows: the folder the setup installed); the updater's
// refusal otherwise.
Result<fs::Root> require_own_tree(const UpdaterSettings& settings);

// Puts the verified `package` of `release` in place through `folder`, require_own_tree's answer.
Result<InstalledUpdate> place_package(const UpdaterSettings& settings, const fs::Root& folder,
                                      const InstallerRelease& release, std::string_view package);

#ifdef _WIN32
// A setup the updater started that failed since the last check, reported once as an error.
Result<void> report_failed_setup(const UpdaterSettings& settings);
// Starts the stored, verified `setup` detached in passive mode (start_installed_update).
Result<void> start_setup(const UpdaterSettings& settings, const std::filesystem::path& setup,
                         Relaunch relaunch);
#endif

// Shared by both: a failed step of the installation, with the folder it failed in; a program
// that cannot be started; whether this process runs from the installed tree, rather than from an
// older tree that an update moved aside (or from another folder altogether).
InstallerError step_failed(std::string_view step, const std::filesystem::path& folder,
                           std::string_view why);
InstallerError cannot_start(const std::filesystem::path& program, std::string_view why);
bool runs_installed_tree(const UpdaterSettings& settings);

}  // namespace kovrix::content
