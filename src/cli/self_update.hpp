// The installer's own update from the command line, for scripts and tests without a window:
//
//   kovrix-codex-plugin-installer self-update check     → {version, body, date, currentVersion}
//                                                          of a newer release, or null
//   kovrix-codex-plugin-installer self-update install   → the same of the release it installed,
//                                                          or null when none is newer
//
// On Linux install replaces the installed tree before it answers. On Windows it stores the
// verified setup and starts it in passive mode, then answers and ends: the setup waits for this
// process, installs, and starts nothing; a setup that failed is reported by the next check.
//
// Output and exit codes as for invoke (cli.hpp). Both first remove what earlier updates left
// beside the installed tree, as the window's check does. Not a command of the registry: the
// page updates through the window's updater facility.
#pragma once

#include <span>

namespace kovrix::cli {

int self_update(std::span<char* const> words);

}  // namespace kovrix::cli
