#include "platform/programs.hpp"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/sys_error.hpp"

extern char** environ;

namespace kovrix::platform {
namespace {

// Owns both ends of a pipe. An end that is closed or was never opened is -1, so closing twice does
// nothing and the destructor can follow an explicit close_write.
class Pipe {
 public:
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  Pipe() {
    // O_CLOEXEC keeps both descriptors out of the executed program; the copy that dup2 puts on its
    // standard output does not carry the flag and stays open.
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_one(fds_[0]); }
  void close_write() { close_one(fds_[1]); }

 private:
  static void close_one(int& fd) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  int fds_[2] = {-1, -1};
};

class SpawnActions {
 public:
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts `argv` with no input and its output into `out`, whose write end is then closed here.
SysResult<pid_t> spawn_with_output(const std::vector<std::string>& argv, Pipe& out) {
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end(), STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // glibc reports a failed exec here, so a program that cannot start is an error, not an exit.
  if (const int rc = ::posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), environ);
      rc != 0) {
    return std::unexpected(errno_error(rc));
  }
  out.close_write();
  return pid;
}

// Reads the program's output (up to max_output bytes kept) until it has ended and the program
// exited, or kills it at the deadline.
SysResult<ProgramOutcome> collect(pid_t pid, Pipe& out, std::chrono::milliseconds limit,
                                  std::size_t max_output) {
  ProgramOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool output_open = true;
  int status = 0;
  bool reaped = false;
  while (!reaped) {
    if (!output_open) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) return std::unexpected(errno_error(errno));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
    } else if (output_open) {
      pollfd ready{out.read_end(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) <= 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::read(out.read_end(), buffer, sizeof buffer);
      if (n > 0) {
        const std::size_t room = max_output - std::min(max_output, outcome.out.size());
        outcome.out.append(buffer, std::min(static_cast<std::size_t>(n), room));
      } else if (n == 0 || errno != EINTR) {
        // The output has ended; the program may still run, within the same time limit.
        output_open = false;
      }
    } else {
      ::usleep(static_cast<useconds_t>(std::min<std::int64_t>(left.count(), 10) * 1000));
    }
  }
  if (!outcome.timed_out && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace

SysResult<ProgramOutcome> run_program(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit, std::size_t max_output) {
  if (argv.empty()) return std::unexpected(errno_error(EINVAL));
  Pipe out;
  if (!out.ok()) return std::unexpected(errno_error(errno));
  auto pid = spawn_with_output(argv, out);
  if (!pid) return std::unexpected(pid.error());
  return collect(*pid, out, limit, max_output);
}

SysResult<void> start_detached(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments) {
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // Its own session: closing this process's terminal does not end it.
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], actions.get(), &attributes, args.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(errno_error(rc));
  return {};
}

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

void use_binary_standard_streams() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void keep_freed_memory() {
#ifdef __GLIBC__
  // Up to 32 MiB kept, and blocks up to 4 MiB from the heap that keeps it (above the default
  // 128 KiB each would be a mapping of its own, fresh pages every time).
  (void)::mallopt(M_TRIM_THRESHOLD, 32 << 20);
  (void)::mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

SysResult<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(SysError{ec.value(), ec.message()});
  return path;
}

}  // namespace kovrix::platform
