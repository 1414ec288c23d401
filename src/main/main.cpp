#include "cli/cli.hpp"
#include "shell/window.hpp"

// No arguments: the window. Anything else: the command line.
int main(int argc, char** argv) {
  if (auto options = kovrix::shell::window_options(argc, argv)) {
    return kovrix::shell::run_window(*options);
  }
  return kovrix::cli::run(argc, argv);
}
