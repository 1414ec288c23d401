/*
 * Finds the WebView2 loader DLL, looks up two entry points by name and hands them back as typed
 * function pointers. Both have to resolve: otherwise the caller gets an error text and no
 * half-filled WebView2Loader.
 */
#include "shell/win32/webview2_loader.hpp"

#include <cstdlib>
#include <string>

#include "base/encoding.hpp"
#include "platform/module.hpp"
#include "platform/programs.hpp"

namespace kovrix::shell {
namespace {

constexpr const char* kLoaderName = "WebView2Loader.dll";

std::expected<std::string, std::string> loader_path() {
#ifdef KOVRIX_TEST_HOOKS
  if (const char* stand_in = std::getenv("KOVRIX_TEST_WEBVIEW2_LOADER");
      stand_in != nullptr && *stand_in != '\0') {
    return stand_in;
  }
#endif
  // Beside the executable, never from the system's search path.
  auto exe = platform::running_executable();
  if (!exe) return std::unexpected(exe.error().text);
  return path_text(exe->parent_path() / kLoaderName);
}

}  // namespace

std::expected<WebView2Loader, std::string> load_webview2() {
  auto path = loader_path();
  // The path is unknown on this failure, so the bare file name leads the text; the later errors
  // lead with the path.
  if (!path) return std::unexpected(std::string(kLoaderName) + ": " + path.error());
  auto create = platform::load_function(path->c_str(), "CreateCoreWebView2EnvironmentWithOptions");
  if (!create) return std::unexpected(*path + ": " + create.error());
  auto version =
      platform::load_function(path->c_str(), "GetAvailableCoreWebView2BrowserVersionString");
  if (!version) return std::unexpected(*path + ": " + version.error());
  WebView2Loader loader;
  // The type comes from the SDK's declaration, so the cast holds only while the name looked up
  // above matches this field.
  loader.create_environment = reinterpret_cast<decltype(loader.create_environment)>(*create);
  loader.browser_version = reinterpret_cast<decltype(loader.browser_version)>(*version);
  return loader;
}

}  // namespace kovrix::shell
