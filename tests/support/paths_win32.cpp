// The Windows half of paths.hpp: temporary folders and child processes.
#include <windows.h>

#include <random>
#include <stdexcept>
#include <thread>

#include "base/encoding.hpp"
#include "platform/win32.hpp"
#include "support/paths.hpp"

namespace kovrix::test {

TempDir::TempDir() {
  std::random_device random;
  // create_directory returns false when the name already exists, so a folder left by another run
  // is never adopted; another random name is tried instead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A Cyrillic name, as most of our users' profile folders have: every test then goes
    // through paths that are not ASCII.
    auto candidate = std::filesystem::temp_directory_path() /
                     (L"kovrix-тест-" + std::to_wstring(random()) + std::to_wstring(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  // Errors land in ec and are dropped, as a destructor must not throw; a folder that cannot be
  // removed is left behind.
  std::error_code ec;
  // Tests may leave read-only files behind; clear the attribute before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ec);
}

std::map<std::string, std::string> user_folders_env(const std::filesystem::path& home,
                                                    const std::filesystem::path& data) {
  return {{"KOVRIX_TEST_PROFILE", path_text(home)}, {"KOVRIX_TEST_APPDATA", path_text(data)}};
}

namespace {

using platform::win32::widen;

// The current environment with `changes` applied, as CreateProcessW takes it.
std::wstring environment_block(const std::map<std::string, std::string>& changes) {
  // Keyed by name, so a change replaces the inherited value instead of adding a second entry, and
  // the block comes out sorted by name.
  std::map<std::wstring, std::wstring> variables;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring_view text(entry);
    // The search skips the first character because Windows keeps hidden entries whose names start
    // with "=": "=C:=C:\dir" splits into the name "=C:" and the value "C:\dir".
    const auto equals = text.find(L'=', 1);
    if (equals == std::wstring_view::npos) continue;
    variables[std::wstring(text.substr(0, equals))] = std::wstring(text.substr(equals + 1));
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value.empty())
      variables.erase(widen(name));
    else
      variables[widen(name)] = widen(value);
  }
  std::wstring result;
  // Each entry ends with its own zero, and the extra zero after the loop marks the end of the
  // block.
  for (const auto& [name, value] : variables) result += name + L'=' + value + L'\0';
  result += L'\0';
  return result;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env) {
  // Makes both ends of each pipe inheritable; the read ends then lose that flag, so the child gets
  // only the ends it writes to.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !::CreatePipe(&err_read, &err_write, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  // The child reads end of file at once from NUL instead of waiting on the tests' own input.
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  // Kept in a named, writable string because CreateProcessW may modify the command line buffer it
  // is given.
  std::wstring line = platform::win32::command_line(argv);
  std::wstring environment = environment_block(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(widen(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                        environment.data(), nullptr, &startup, &process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  ::CloseHandle(null_in);
  // The parent's copies of the write ends are closed by now. While one stayed open, the reads
  // below would never see the end of the pipe, even after the child exits.
  ProcessResult result;
  if (!started) {
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    // The same code the POSIX half's child exits with when execve fails, so a test sees a program
    // that cannot start alike on both systems.
    result.exit_code = 127;
    return result;
  }
  auto drain = [](HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
  };
  // Both pipes are drained at the same time: if stderr waited for stdout to end, a child filling
  // the stderr pipe would block, and neither side would go on.
  std::thread err_reader(drain, err_read, std::ref(result.err));
  drain(out_read, result.out);
  // result.err belongs to the reader thread until this join.
  err_reader.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  // A crash status has its top bit set and comes out negative: 0xC0000005 becomes -1073741819.
  result.exit_code = static_cast<int>(code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  return result;
}

}  // namespace kovrix::test
