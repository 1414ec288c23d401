// windows.h first: the shell headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdlib>

#include "platform/folders.hpp"
#include "platform/programs.hpp"
#include "platform/win32.hpp"

namespace kovrix::platform {
namespace {

// With KOVRIX_TEST_HOOKS defined, a non-empty `test_variable` is returned as it stands, before the
// shell is asked and without the absolute-path check below.
SysResult<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const char* test_variable) {
#ifdef KOVRIX_TEST_HOOKS
  // Test builds: each test gives its child processes private folders.
  if (const wchar_t* value = _wgetenv(win32::widen(test_variable).c_str());
      value != nullptr && *value != L'\0')
    return std::filesystem::path(value);
#else
  (void)test_variable;
#endif
  PWSTR text = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text);
  // SHGetKnownFolderPath leaves freeing the buffer to the caller even when it fails; CoTaskMemFree
  // accepts null.
  if (FAILED(result)) {
    ::CoTaskMemFree(text);
    // HRESULT_CODE keeps the low 16 bits: 0x80070002 becomes 2, ERROR_FILE_NOT_FOUND.
    return std::unexpected(win32::error(static_cast<unsigned long>(HRESULT_CODE(result))));
  }
  // The path copies the text, so the shell's buffer can be freed right after.
  std::filesystem::path folder(text);
  ::CoTaskMemFree(text);
  if (!folder.is_absolute()) {
    return std::unexpected(SysError{
        EINVAL, "the known folder \"" + win32::narrow(folder.native()) + "\" is not absolute"});
  }
  return folder;
}

}  // namespace

SysResult<std::filesystem::path> home_folder() {
  return known_folder(FOLDERID_Profile, "KOVRIX_TEST_PROFILE");
}

// Only composes the path: the application's own folder is neither created nor checked for here.
SysResult<std::filesystem::path> app_data_folder(std::string_view application_id) {
  auto roaming = known_folder(FOLDERID_RoamingAppData, "KOVRIX_TEST_APPDATA");
  if (!roaming) return roaming;
  // An absolute id would replace the folder instead of extending it, as operator/ does.
  return *roaming / win32::widen(application_id);
}

SysResult<std::filesystem::path> local_app_data_folder(std::string_view application_id) {
  auto local = known_folder(FOLDERID_LocalAppData, "KOVRIX_TEST_LOCALAPPDATA");
  if (!local) return local;
  return *local / win32::widen(application_id);
}

SysResult<std::filesystem::path> installed_tree() {
  auto exe = running_executable();
  if (!exe) return exe;
  // Drops the file name, then its folder: C:\K\bin\k.exe gives C:\K.
  return exe->parent_path().parent_path();
}

}  // namespace kovrix::platform
