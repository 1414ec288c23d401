// The command-line front end of the command registry:
//
//   kovrix-codex-plugin-installer invoke NAME [ARGS]   ARGS: a JSON object, default {}
//   kovrix-codex-plugin-installer self-update check|install   (self_update.hpp)
//   kovrix-codex-plugin-installer --version | --help
//
// invoke prints the payload as one line of compact JSON on stdout and exits 0; an
// InstallerError goes to stderr as one line of JSON {code, message, details}, exit 1; a call
// the registry refuses (unknown name, bad or missing arguments, ARGS not JSON) or a malformed
// command line gives a one-line reason on stderr, exit 2.
#pragma once

namespace kovrix::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCommandError = 1;
inline constexpr int kExitRefused = 2;

int run(int argc, char** argv);

}  // namespace kovrix::cli
