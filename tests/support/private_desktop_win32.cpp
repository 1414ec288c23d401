// windows.h first: the registry and shell headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/encoding.hpp"
#include "platform/programs.hpp"
#include "support/private_desktop.hpp"
#include "support/scoped_env.hpp"

namespace kovrix::test {
namespace {

constexpr const char* kRecordTo = "KOVRIX_TEST_RECORD_TO";

// Started as a registered handler (with KOVRIX_TEST_RECORD_TO set and the link or folder as its
// one argument), this test program writes its argument where the variable says, under a
// temporary name first so a partial file is never seen, and ends before any test runs.
[[maybe_unused]] const bool kRecorderRole = [] {
  const auto into = environment_variable(kRecordTo);
  if (!into) return false;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Without one, it is a child of a test on this desktop in another role.
  if (count != 2) return false;
  // As given: a link is no path, and its slashes stay.
  const std::string received = utf8_from_utf16(reinterpret_cast<const char16_t*>(argv[1]));
  const auto file = path_from_text(*into);
  auto part = file;
  part += L".part";
  write_text(part, received);
  std::filesystem::rename(part, file);
  std::exit(0);
}();

void set_value(HKEY key, const wchar_t* name, const std::wstring& value) {
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Where a class is claimed: the user's classes, as a per-user program registers; and the
// machine's, the only ones wine 8's shell reads.
const HKEY kClassRoots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

std::wstring class_key(const std::wstring& name) {
  return L"Software\\Classes\\" + name;
}

// <root>\Software\Classes\<scheme>, a URL protocol opened by `command`.
bool claim(HKEY root, const std::wstring& scheme, const std::wstring& command) {
  HKEY opened = nullptr;
  if (::RegCreateKeyExW(root, (class_key(scheme) + L"\\shell\\open\\command").c_str(), 0, nullptr,
                        0, KEY_WRITE, nullptr, &opened, nullptr) != ERROR_SUCCESS)
    return false;
  set_value(opened, nullptr, command);
  ::RegCloseKey(opened);
  if (::RegOpenKeyExW(root, class_key(scheme).c_str(), 0, KEY_WRITE, &opened) != ERROR_SUCCESS)
    return false;
  set_value(opened, nullptr, L"URL:" + scheme);
  set_value(opened, L"URL Protocol", L"");
  ::RegCloseKey(opened);
  return true;
}

}  // namespace

PrivateDesktop::PrivateDesktop(const std::string& home_name)
    : home_name_(home_name), received_(tmp_.path() / "received") {
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(data_home());
}

PrivateDesktop::~PrivateDesktop() {
  for (const auto& scheme : claimed_) {
    for (HKEY root : kClassRoots) ::RegDeleteTreeW(root, class_key(scheme).c_str());
  }
}

void PrivateDesktop::register_handler(const std::string& mime_type) {
  constexpr std::string_view kScheme = "x-scheme-handler/";
  if (!mime_type.starts_with(kScheme))
    throw std::runtime_error("no Windows class for " + mime_type);
  const std::u16string name = utf16_from_utf8(mime_type.substr(kScheme.size()));
  const std::wstring scheme(name.begin(), name.end());
  const std::wstring self = platform::running_executable().value().native();
  claimed_.push_back(scheme);
  bool claimed = false;
  for (HKEY root : kClassRoots)
    claimed = claim(root, scheme, L"\"" + self + L"\" \"%1\"") || claimed;
  if (!claimed) throw std::runtime_error("cannot claim the scheme " + mime_type);
}

std::string PrivateDesktop::received() const {
  for (int i = 0; i < 600 && !handler_ran(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return handler_ran() ? read_text(received_) : "<handler never ran>";
}

std::map<std::string, std::string> PrivateDesktop::environment() const {
  auto env = user_folders_env(home(), data_home());
  env[kRecordTo] = path_text(received_);
  return env;
}

}  // namespace kovrix::test
