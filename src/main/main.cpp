#include <cstdio>
#include <cstdlib>

#include "base/encoding.hpp"
#include "cli/cli.hpp"
#include "config.hpp"
#include "platform/module.hpp"
#include "platform/programs.hpp"
#include "shell/window.hpp"

namespace {

#ifdef _WIN32
// Windows links the window in: the executable is the window program.
int open_window(const kovrix::shell::WindowOptions& options) {
  return kovrix::shell::run_window(options);
}
#else
// The window, GTK and WebKit are a module loaded only now, so the command line never pays for
// them. Beside the executable in its tree: <tree>/lib/<share name>/<module>.
int open_window(const kovrix::shell::WindowOptions& options) {
  auto folder = kovrix::platform::module_folder(kovrix::config::kShareFolderName);
  if (!folder) {
    std::fprintf(stderr, "failed to run %s: the window module cannot be located: %s\n",
                 kovrix::config::kProductName, folder.error().text.c_str());
    return 1;
  }
  const auto path = *folder / kovrix::config::kWindowModuleName;
  auto entry = kovrix::platform::load_function(kovrix::path_bytes(path).c_str(),
                                               kovrix::shell::kWindowEntryPoint);
  if (!entry) {
    // The loader's text names the module's path.
    std::fprintf(stderr, "failed to run %s: the window module cannot be loaded: %s\n",
                 kovrix::config::kProductName, entry.error().c_str());
    return 1;
  }
  return reinterpret_cast<kovrix::shell::WindowEntryPoint>(*entry)(&options);
}
#endif

}  // namespace

// No arguments: the window. Anything else: the command line.
int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc > 1) kovrix::platform::use_parent_console();
#endif
  kovrix::platform::use_binary_standard_streams();
  kovrix::platform::keep_freed_memory();
  if (auto options = kovrix::shell::window_options(argc, argv)) {
    const int status = open_window(*options);
    // A background command may still be running when the window closes (a download waiting on
    // a stalled server). Leaving through exit() would run the libraries' exit handlers, which
    // free their global state, under it; so the process ends here. Every change a command makes
    // on disk is journalled.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return kovrix::cli::run(argc, argv);
}
