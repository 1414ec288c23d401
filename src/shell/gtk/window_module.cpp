// The window module's one exported function. Everything else the module uses of the program
// (commands, content, platform) is the executable's own code, resolved when the module loads.
#include <type_traits>

#include "shell/window.hpp"

extern "C" [[gnu::visibility("default")]] int kovrix_run_window(
    const kovrix::shell::WindowOptions* options) {
  static_assert(std::is_same_v<decltype(&kovrix_run_window), kovrix::shell::WindowEntryPoint>);
  return kovrix::shell::run_window(*options);
}
