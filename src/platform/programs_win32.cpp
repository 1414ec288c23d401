#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>

#include "platform/programs.hpp"
#include "platform/sys_error.hpp"
#include "platform/win32.hpp"

namespace kovrix::platform {
namespace {

// Sole owner of a handle. Both null and INVALID_HANDLE_VALUE count as empty, because CreateFileW
// reports failure with the latter.
class Owned {
 public:
  explicit Owned(HANDLE h = nullptr) : h_(h) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }
  HANDLE get() const { return h_; }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = nullptr;
  }
  // For calls that fill in a handle. The object must be empty at that point: the old value is
  // overwritten without being closed.
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_;
};

}  // namespace

namespace win32 {

// Arguments without blanks or quotes go in as they are; the rest, and empty ones, which would
// otherwise vanish, are wrapped in quotes. Backslashes are counted and held back until the next
// character shows whether they stand before a quote.
std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += L' ';
    const std::wstring wide = widen(arg);
    if (!wide.empty() && wide.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += wide;
      continue;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : wide) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

}  // namespace win32

namespace {

// Starts `argv` with no input and its output into a pipe: `read_end` receives the pipe's read
// end, `process` the program's handle.
SysResult<void> start_with_output(const std::vector<std::string>& argv, Owned& read_end,
                                  Owned& process) {
  std::wstring line = win32::command_line(argv);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Owned write_end;
  if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, 0))
    return std::unexpected(win32::last_error());
  // Only the write end goes to the child.
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  Owned null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
  if (null_in.get() == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // PATH is not searched: the application name is the path itself.
  if (!::CreateProcessW(win32::widen(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BAD_EXE_FORMAT) return std::unexpected(SysError{ENOEXEC, "not a program"});
    return std::unexpected(win32::error(code));
  }
  ::CloseHandle(started.hThread);
  *process.out() = started.hProcess;
  return {};
}

// Reads what the pipe holds now into `out`, keeping up to max_output bytes; false once the
// output has ended.
bool drain(HANDLE pipe, std::string& out, std::size_t max_output) {
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr))
      return false;
    const std::size_t room = max_output - std::min(max_output, out.size());
    out.append(buffer, std::min<std::size_t>(n, room));
  }
}

// The program's output until it exits, or its end at the deadline. Polled rather than read by
// a blocking call: a program it started may hold the pipe open after it has ended, and the
// outcome does not wait for that one.
ProgramOutcome collect(HANDLE process, HANDLE pipe, std::chrono::milliseconds limit,
                       std::size_t max_output) {
  ProgramOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    drain(pipe, outcome.out, max_output);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      ::TerminateProcess(process, 1);
      ::WaitForSingleObject(process, INFINITE);
      break;
    }
    const DWORD step = static_cast<DWORD>(std::min<std::int64_t>(left.count(), 10));
    if (::WaitForSingleObject(process, step) == WAIT_OBJECT_0) {
      drain(pipe, outcome.out, max_output);
      break;
    }
  }
  DWORD code = 0;
  if (!outcome.timed_out && ::GetExitCodeProcess(process, &code))
    outcome.exit_code = static_cast<int>(code);
  return outcome;
}

}  // namespace

SysResult<ProgramOutcome> run_program(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit, std::size_t max_output) {
  if (argv.empty()) return std::unexpected(errno_error(EINVAL));
  Owned read_end, process;
  if (auto started = start_with_output(argv, read_end, process); !started)
    return std::unexpected(started.error());
  return collect(process.get(), read_end.get(), limit, max_output);
}

SysResult<void> start_detached(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments) {
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const auto& argument : arguments) line += L" " + win32::widen(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                        &startup, &process)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BAD_EXE_FORMAT) return std::unexpected(SysError{ENOEXEC, "not a program"});
    return std::unexpected(win32::error(code));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

std::uint32_t current_process_id() {
  return ::GetCurrentProcessId();
}

void use_parent_console() {
  const auto usable = [](DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
  };
  if (usable(STD_OUTPUT_HANDLE) || usable(STD_ERROR_HANDLE)) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The C streams were set up before there was a console to write to.
  std::FILE* ignored = nullptr;
  (void)::freopen_s(&ignored, "CONOUT$", "w", stdout);
  (void)::freopen_s(&ignored, "CONOUT$", "w", stderr);
  (void)::freopen_s(&ignored, "CONIN$", "r", stdin);
}

void use_binary_standard_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> utf8_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  // Starts at 1 to skip the program's name. If the command line could not be split, `wide` is null
  // and the list stays empty.
  for (int i = 1; wide != nullptr && i < count; ++i) arguments.push_back(win32::narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void keep_freed_memory() {}

SysResult<std::filesystem::path> running_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::unexpected(win32::last_error());
    // A path that does not fit is cut and the buffer's full size returned, so only a smaller n
    // proves it complete. The buffer doubles until then: 260, 520, 1040 characters.
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace kovrix::platform
