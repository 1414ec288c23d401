// The shell's answers on Windows read as the system words them, not as numbers of another kind.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/opener.hpp"
#include "platform/win32.hpp"
#include "support/paths.hpp"

namespace kovrix::platform {
namespace {

std::string system_text(DWORD code) {
  wchar_t buffer[512];
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, buffer, 512, nullptr);
  while (length > 0 &&
         (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' '))
    --length;
  return win32::narrow(std::wstring_view(buffer, length));
}

TEST(WindowsOpenerTest, FailuresCarryTheSystemsTextForTheShellsAnswer) {
  // No handler for the scheme: the shell answers 31, which is "no association" there and not
  // the Windows error 31 ("a device attached to the system is not functioning").
  auto no_handler = open_uri("kovrix-unregistered-test://plugins/kovrix");
  ASSERT_FALSE(no_handler.has_value());
  EXPECT_EQ(no_handler.error(), system_text(ERROR_NO_ASSOCIATION));
  EXPECT_NE(no_handler.error(), system_text(ERROR_GEN_FAILURE));

  test::TempDir tmp;
  auto missing = open_folder(tmp.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), system_text(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace kovrix::platform

#endif
