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
  return std::unexpected(win32::error(static_cast<unsigned long>(result)).text);
}

}  // namespace

OpenResult open_uri(std::string_view uri) {
  return shell_open(win32::widen(uri));
}

OpenResult open_folder(const std::filesystem::path& folder) {
  return shell_open(folder.native());
}

}  // namespace kovrix::platform
