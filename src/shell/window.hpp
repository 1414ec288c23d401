// Start-up of the window front end and its event loop.
#pragma once

#include <optional>
#include <string_view>

namespace kovrix::shell {

struct WindowOptions {
  // Test builds only: WebDriver may drive the window, and the probe commands are registered.
  bool automation = false;
};

// The window is what the executable opens when it is given no arguments (test builds also
// accept the single flag --automation); nullopt means the arguments are the command line's.
// Inline: the executable decides before it loads the window module.
inline std::optional<WindowOptions> window_options(int argc, char** argv) {
  if (argc == 1) return WindowOptions{};
#ifdef KOVRIX_TEST_HOOKS
  if (argc == 2 && std::string_view(argv[1]) == "--automation") {
    return WindowOptions{.automation = true};
  }
#else
  (void)argv;
#endif
  return std::nullopt;
}

// Builds the shell, shows the window and runs the event loop until the window is closed.
// Returns the process exit status; prints "failed to run Kovrix Plugin Dunvo" with the reason
// when the loop cannot run (no display, or the page's process died).
int run_window(const WindowOptions& options);

// The C entry point of the window module (the shell built as a shared module, loaded by the
// executable only when the window opens): run_window under a name the loader can look up.
inline constexpr const char* kWindowEntryPoint = "kovrix_run_window";
using WindowEntryPoint = int (*)(const WindowOptions* options);

}  // namespace kovrix::shell
