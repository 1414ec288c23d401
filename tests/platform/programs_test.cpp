#include "platform/programs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/encoding.hpp"
#include "platform/files.hpp"
#include "support/paths.hpp"
#include "support/scoped_env.hpp"

namespace kovrix::platform {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

void expect_outcome(const SysResult<ProgramOutcome>& ran, std::optional<int> exit_code,
                    bool timed_out, const std::string& out) {
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  EXPECT_EQ(ran->exit_code, exit_code);
  EXPECT_EQ(ran->timed_out, timed_out);
  EXPECT_EQ(ran->out, out);
}

#ifdef _WIN32
// Started with KOVRIX_TEST_PROGRAM_ROLE, this binary plays a program run_program meets, in place
// of running the tests: Windows has no shell to write such programs in.
[[maybe_unused]] const bool kProgramRole = [] {
  const auto role = test::environment_variable("KOVRIX_TEST_PROGRAM_ROLE");
  if (!role) return false;
  use_binary_standard_streams();
  const auto say = [](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  if (*role == "answers") {
    say("1.6.0\n");
  } else if (*role == "fails") {
    say("partial\n");
    std::exit(3);
  } else if (*role == "floods") {
    for (int i = 0; i < 5000; ++i) say("y\n");
  } else if (*role == "never ends") {
    say("started\n");
    std::this_thread::sleep_for(std::chrono::seconds(30));
  } else if (*role == "runs on without output") {
    std::fclose(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(30));
  }
  std::exit(0);
}();

TEST(RunProgramTest, ReportsOutputAndExitStatusAndKillsWhatOverstaysItsTime) {
  std::string kept_of_flood;
  while (kept_of_flood.size() < 64) kept_of_flood += "y\n";
  // A wine process takes up to a second or two to start on a busy machine: the programs that end
  // by themselves get all the time they want, the others a limit well past their start.
  const struct {
    const char* role;
    std::optional<int> exit_code;
    bool timed_out;
    std::string out;
  } cases[] = {
      {"answers", 0, false, "1.6.0\n"},
      {"fails", 3, false, "partial\n"},
      {"floods", 0, false, kept_of_flood},
      {"never ends", std::nullopt, true, "started\n"},
      // Its output closed, it keeps running: the limit still ends it.
      {"runs on without output", std::nullopt, true, ""},
  };
  const std::string self = path_text(running_executable().value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    const test::ScopedEnv role("KOVRIX_TEST_PROGRAM_ROLE", c.role);
    expect_outcome(run_program({self}, c.timed_out ? 3s : 60s, 64), c.exit_code, c.timed_out,
                   c.out);
  }
}

TEST(RunProgramTest, AProgramThatCannotStartIsAnError) {
  test::TempDir tmp;
  const auto data = tmp.path() / "data.exe";
  test::write_text(data, "not a program");
  const struct {
    stdfs::path path;
    int code;
  } cases[] = {{data, ENOEXEC}, {tmp.path() / "missing.exe", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(path_text(c.path));
    auto ran = run_program({path_text(c.path)}, 5s, 64);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().code, c.code) << ran.error().text;
  }
}
#else  // shell scripts, signals and execute bits
TEST(RunProgramTest, ReportsOutputAndExitStatusAndKillsWhatOverstaysItsTime) {
  std::string kept_of_yes;
  while (kept_of_yes.size() < 64) kept_of_yes += "y\n";
  const struct {
    const char* name;
    std::string script;
    std::optional<int> exit_code;
    bool timed_out;
    std::string out;
  } cases[] = {
      {"answers", "echo 1.6.0; exit 0", 0, false, "1.6.0\n"},
      {"fails", "echo partial; exit 3", 3, false, "partial\n"},
      {"killed by a signal", "kill -9 $$", std::nullopt, false, ""},
      {"longer output than kept", "yes | head -c 10000", 0, false, kept_of_yes},
      {"never ends", "echo started; sleep 30", std::nullopt, true, "started\n"},
      // Its output closed, it keeps running: the limit still ends it.
      {"runs on without output", "exec >&-; sleep 30", std::nullopt, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(run_program({"/bin/sh", "-c", c.script}, 500ms, 64), c.exit_code, c.timed_out,
                   c.out);
  }
}

TEST(RunProgramTest, AProgramThatCannotStartIsAnError) {
  test::TempDir tmp;
  const auto plain = tmp.path() / "plain";
  test::write_text(plain, "#!/bin/sh\necho never\n");
  stdfs::permissions(plain, stdfs::perms::owner_read | stdfs::perms::owner_write);
  const auto data = tmp.path() / "data";
  test::write_text(data, "not a program");
  stdfs::permissions(data, stdfs::perms::owner_all);
  const struct {
    stdfs::path path;
    int code;
  } cases[] = {{plain, EACCES}, {data, ENOEXEC}, {tmp.path() / "missing", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto ran = run_program({c.path.string()}, 5s, 64);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().code, c.code) << ran.error().text;
  }
}
#endif

#ifndef _WIN32
// The programs below are shell scripts.

// Started and left running: the call returns at once, the program runs on with its arguments
// as given, and it does not write into this process's output.
TEST(StartDetachedTest, StartsAProgramWithoutWaitingForIt) {
  test::TempDir tmp;
  const auto program = tmp.path() / "program";
  const auto marker = tmp.path() / "marker";
  test::write_text(program,
                   "#!/bin/sh\nsleep 1\necho \"$1|$2\" > \"$3.part\"\nmv \"$3.part\" \"$3\"\n"
                   "echo to-standard-output\n");
  stdfs::permissions(program, stdfs::perms::owner_all);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_detached(program, {"a b", "/P", marker.string()}).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 900ms);
  EXPECT_FALSE(stdfs::exists(marker));
  for (int i = 0; i < 100 && !stdfs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(test::read_text(marker), "a b|/P\n");
  // The id another program is told to wait for is this process's own.
  EXPECT_EQ(current_process_id(), static_cast<std::uint32_t>(::getpid()));
}

TEST(StartDetachedTest, AProgramThatCannotStartIsAnError) {
  test::TempDir tmp;
  const auto plain = tmp.path() / "plain";
  test::write_text(plain, "#!/bin/sh\n");
  stdfs::permissions(plain, stdfs::perms::owner_read | stdfs::perms::owner_write);
  for (const auto& path : {plain, tmp.path() / "missing"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(start_detached(path, {}).has_value());
  }
}
#endif

}  // namespace
}  // namespace kovrix::platform
