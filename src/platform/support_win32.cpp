#include <windows.h>

#include <cerrno>

#include "platform/sys_error.hpp"
#include "platform/win32.hpp"

namespace kovrix::platform::win32 {

// Converts in two calls, the first only to measure. Lengths are passed explicitly, so the view
// needs no terminator and none is counted. Empty text returns early because the Windows call
// rejects a length of zero.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

namespace {
// Several Windows codes share one errno value, and those not listed become EIO, so a caller that
// needs to tell a new code apart must have it added here.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_LOCK_VIOLATION:
      return EWOULDBLOCK;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_CANT_ACCESS_FILE:
      return ELOOP;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    default:
      return EIO;
  }
}
}  // namespace

SysError error(unsigned long code) {
  SysError mapped_error = errno_error(errno_of(code));
  mapped_error.text += " (Windows error " + std::to_string(code) + ")";
  return mapped_error;
}

// Call it right after the failure: another Windows call in between may replace the code.
SysError last_error() {
  return error(::GetLastError());
}

std::wstring long_path(const std::filesystem::path& path) {
  // Made absolute and normalized first, because Windows does not resolve "." and ".." or accept
  // forward slashes behind the prefix: C:/a/../b ends up as \\?\C:\b.
  std::wstring text = std::filesystem::absolute(path).lexically_normal().native();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  // Tested before the network form, which shares its first two backslashes; otherwise a prefixed
  // path would be prefixed again.
  if (text.starts_with(LR"(\\?\)")) return text;
  // The two leading backslashes are replaced: \\server\share\f becomes \\?\UNC\server\share\f.
  if (text.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + text.substr(2);
  return LR"(\\?\)" + text;
}

}  // namespace kovrix::platform::win32
