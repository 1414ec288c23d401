// The installer's own update from the command line, for scripts and tests without a window:
//
//   kovrix-codex-plugin-installer self-update check     → {version, body, date, currentVersion}
//                                                          of a newer release, or null
//   kovrix-codex-plugin-installer self-update install   → the same of the release it installed,
//                                                          or null when none is newer
//
// Output and exit codes as for invoke (cli.hpp). Both first remove what earlier updates left
// beside the installed tree, as the window's check does. Not a command of the registry: the
// page updates through the window's updater facility.
#pragma once

#include <span>

namespace kovrix::cli {

int self_update(std::span<char* const> words);

}  // namespace kovrix::cli
