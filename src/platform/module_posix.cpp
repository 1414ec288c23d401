#include "platform/module.hpp"

#include <dlfcn.h>

namespace kovrix::platform {
namespace {

std::string loader_message() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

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
