#include <cstdio>
#include <cstdlib>

#include "cli/cli.hpp"
#include "shell/window.hpp"

// No arguments: the window. Anything else: the command line.
int main(int argc, char** argv) {
  if (auto options = kovrix::shell::window_options(argc, argv)) {
    const int status = kovrix::shell::run_window(*options);
    // A background command may still be running when the window closes (a download waiting on
    // a stalled server). Leaving through exit() would run the libraries' exit handlers, which
    // free their global state, under it; so the process ends here. Every change a command makes
    // on disk is journalled.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return kovrix::cli::run(argc, argv);
}
