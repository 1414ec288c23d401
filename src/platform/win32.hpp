// Helpers of the Windows half of the platform layer: text is UTF-8 everywhere else, UTF-16
// only in the calls made here, and Windows error codes become the errno values SysError holds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace kovrix::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A Windows error code (GetLastError) as the errno value of the same meaning, with its text.
SysError error(unsigned long code);
// The same for GetLastError() now.
SysError last_error();

// The absolute form of `path` in the \\?\ namespace, so that no length limit applies and no
// component is reinterpreted (trailing dots, device names).
std::wstring long_path(const std::filesystem::path& path);

// `argv` as one command line for CreateProcessW, each argument quoted as the C runtime's
// parser reads it back.
std::wstring command_line(const std::vector<std::string>& argv);

}  // namespace kovrix::platform::win32
