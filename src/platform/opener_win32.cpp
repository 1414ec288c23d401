// windows.h first: the shell header builds on it.
#include <windows.h>

#include <shellapi.h>

#include "platform/opener.hpp"
#include "platform/win32.hpp"

namespace kovrix::platform {
namespace {

OpenResult shell_open(const std::wstring& target) {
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
