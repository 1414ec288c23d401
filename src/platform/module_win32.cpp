#include <windows.h>

#include "platform/module.hpp"
#include "platform/win32.hpp"

namespace kovrix::platform {

std::expected<void*, std::string> load_function(const char* library, const char* name) {
  // A path names that file only: the folder of the library is searched for what it depends
  // on, the current folder never.
  HMODULE module =
      ::LoadLibraryExW(win32::widen(library).c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) return std::unexpected(win32::last_error().text);
  FARPROC function = ::GetProcAddress(module, name);
  if (function == nullptr) return std::unexpected(win32::last_error().text);
  return reinterpret_cast<void*>(function);
}

}  // namespace kovrix::platform
