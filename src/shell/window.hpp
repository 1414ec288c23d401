// Start-up of the window front end and its event loop.
#pragma once

#include <optional>

namespace kovrix::shell {

struct WindowOptions {
  // Test builds only: WebDriver may drive the window, and the probe commands are registered.
  bool automation = false;
};

// The window is what the executable opens when it is given no arguments (test builds also
// accept the single flag --automation); nullopt means the arguments are the command line's.
std::optional<WindowOptions> window_options(int argc, char** argv);

// Builds the shell, shows the window and runs the event loop until the window is closed.
// Returns the process exit status; prints "failed to run Kovrix Plugin Dunvo" with the reason
// when the loop cannot run (no display, or the page's process died).
int run_window(const WindowOptions& options);

}  // namespace kovrix::shell
