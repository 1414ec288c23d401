// windows.h first: the shell header builds on it.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/opener.hpp"
#include "platform/win32.hpp"

namespace kovrix::platform {
namespace {

// ShellExecute's own answers at or below 32 (a few SE_ERR_ values share a number with a Windows
// error, most do not: 31 is "no association", not ERROR_GEN_FAILURE), each as the Windows
// error of the same meaning; 0 for an answer it does not document.
DWORD windows_error_of(INT_PTR result) {
  switch (result) {
    case 0:
      return ERROR_OUTOFMEMORY;  // "out of memory or resources"
    case SE_ERR_FNF:
      return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF:
      return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED:
      return ERROR_ACCESS_DENIED;
    case SE_ERR_OOM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ERROR_BAD_FORMAT:
      return ERROR_BAD_FORMAT;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    default:
      return 0;
  }
}

// The system's text for a Windows error, in the user's language where the system has one (the
// language search FormatMessage makes for language 0), without its closing line break.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.remove_suffix(1);
  std::string message = win32::narrow(text);
  ::LocalFree(buffer);
  if (message.empty()) return "Windows error " + std::to_string(code);
  return message;
}

OpenResult shell_open(const std::wstring& target) {
#ifdef KOVRIX_TEST_HOOKS
  // Test builds: the window's tests see what would have been opened, and nothing opens.
  if (const wchar_t* record = _wgetenv(L"KOVRIX_TEST_OPENER_RECORD");
      record != nullptr && *record != L'\0') {
    FILE* file = _wfopen(record, L"ab");
    if (file == nullptr) return std::unexpected("cannot append to the opener's record");
    const std::string line = win32::narrow(target) + "\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    return std::fclose(file) == 0 && written
               ? OpenResult{}
               : OpenResult(std::unexpected("cannot append to the opener's record"));
  }
#endif
  // Above 32: started. The shell's association database picks the handler, as Explorer does.
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  const DWORD code = windows_error_of(result);
  if (code == 0) return std::unexpected("ShellExecute failed with " + std::to_string(result));
  return std::unexpected(system_message(code));
}

}  // namespace

OpenResult open_uri(std::string_view uri) {
  return shell_open(win32::widen(uri));
}

OpenResult open_folder(const std::filesystem::path& folder) {
  return shell_open(folder.native());
}

}  // namespace kovrix::platform
