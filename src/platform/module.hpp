// Shared modules loaded while the program runs, from the executable's own installed tree. The
// window and the GUI libraries it needs live in one, so that the command line never loads them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace kovrix::platform {

// <folder of the executable>/../lib/<folder_name>; the build and installed trees share the shape.
SysResult<std::filesystem::path> module_folder(std::string_view folder_name);

// Loads the module at `path`, binding all of its symbols now, and returns the address of its
// C function `name`. The module stays loaded for the rest of the process. On failure, the
// dynamic loader's own message text.
std::expected<void*, std::string> load_module_function(const std::filesystem::path& path,
                                                       const char* name);

}  // namespace kovrix::platform
