#include "platform/module.hpp"

#include <dlfcn.h>

#include "platform/folders.hpp"

namespace kovrix::platform {
namespace {

std::string loader_message() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

SysResult<std::filesystem::path> module_folder(std::string_view folder_name) {
  auto tree = installed_tree();
  if (!tree) return std::unexpected(tree.error());
  return *tree / "lib" / folder_name;
}

std::expected<void*, std::string> load_function(const char* library, const char* name) {
  // Bound now: a library missing a symbol it needs (a window module that does not fit this
  // executable) fails here, with the symbol named, instead of at its first call.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(loader_message());
  void* function = dlsym(handle, name);
  if (function == nullptr) return std::unexpected(loader_message());
  return function;
}

}  // namespace kovrix::platform
