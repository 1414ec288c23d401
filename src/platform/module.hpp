// Shared libraries loaded while the program runs, only by the code that needs them: the window
// module (the window and the GUI libraries under it, from the executable's own installed tree)
// and GIO (for handing a URI to the desktop), so that the command line never loads either.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace kovrix::platform {

// <folder of the executable>/../lib/<folder_name>; the build and installed trees share the shape.
SysResult<std::filesystem::path> module_folder(std::string_view folder_name);

// Loads `library` (a path, or a file name the dynamic loader looks up in the system's folders),
// binding all of its symbols now, and returns the address of the C function `name` in it or in
// the libraries it depends on. The library stays loaded for the rest of the process. On
// failure, the dynamic loader's own message text.
std::expected<void*, std::string> load_function(const char* library, const char* name);

}  // namespace kovrix::platform
