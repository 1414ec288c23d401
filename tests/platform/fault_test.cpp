// The crash seam, exercised the way the engine's crash tests use it: a real child process
// (this test binary started again) is armed through the environment and dies at a chosen
// mutation.
#include "platform/fault.hpp"

#ifdef KOVRIX_TEST_HOOKS

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "base/encoding.hpp"
#include "platform/files.hpp"
#include "platform/programs.hpp"
#include "support/paths.hpp"
#include "support/scoped_env.hpp"

namespace kovrix::platform {
namespace {

namespace stdfs = std::filesystem;

// One of every kind of mutation, each leaving a visible trace except the flushes: 10 points.
void run_workload(const stdfs::path& d) {
  auto must = [](const SysResult<void>& r) {
    if (!r) std::_Exit(3);
  };
  must(platform::create_directory(d / "a"));         // 1
  must(create_new_file(d / "a" / "f", "x"));         // 2 create, 3 write, 4 flush
  must(rename_entry(d / "a" / "f", d / "a" / "g"));  // 5
  must(append_to_file(d / "a" / "g", "y"));          // 6 open, 7 write, 8 flush
  must(remove_file(d / "a" / "g"));                  // 9
  must(remove_empty_directory(d / "a"));             // 10
}

// What the folder holds after the first k mutations of the workload.
const std::vector<std::string> kStateAfter[] = {
    {},                // 0
    {"a/"},            // 1
    {"a/", "a/f="},    // 2
    {"a/", "a/f=x"},   // 3
    {"a/", "a/f=x"},   // 4
    {"a/", "a/g=x"},   // 5
    {"a/", "a/g=x"},   // 6
    {"a/", "a/g=xy"},  // 7
    {"a/", "a/g=xy"},  // 8
    {"a/"},            // 9
    {},                // 10
};
constexpr std::uint64_t kWorkloadPoints = 10;

// Started with KOVRIX_TEST_FAULT_WORKLOAD=<folder>, this binary runs the workload in place of
// the tests and exits normally (or wherever the armed seam ends it).
[[maybe_unused]] const bool kChildRole = [] {
  const auto folder = test::environment_variable("KOVRIX_TEST_FAULT_WORKLOAD");
  if (!folder) return false;
  run_workload(path_from_text(*folder));
  std::exit(0);
}();

std::vector<std::string> state_of(const stdfs::path& d) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::recursive_directory_iterator(d)) {
    std::string name = entry.path().lexically_relative(d).generic_string();
    names.push_back(entry.is_directory() ? name + "/" : name + "=" + test::read_text(entry));
  }
  std::sort(names.begin(), names.end());
  return names;
}

test::ProcessResult run_child(const stdfs::path& folder,
                              const std::map<std::string, std::string>& env) {
  auto full = env;
  full["KOVRIX_TEST_FAULT_WORKLOAD"] = folder.string();
  return test::run_process({path_text(running_executable().value())}, full);
}

TEST(FaultSeamTest, ChildReportsHowManyMutationsItMade) {
  test::TempDir tmp;
  stdfs::create_directory(tmp.path() / "work");
  const stdfs::path count_file = tmp.path() / "count";
  auto result =
      run_child(tmp.path() / "work", {{"KOVRIX_FAULT_COUNT_FILE", path_text(count_file)}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::read_text(count_file), std::to_string(kWorkloadPoints));
  EXPECT_EQ(state_of(tmp.path() / "work"), kStateAfter[kWorkloadPoints]);
}

TEST(FaultSeamTest, ChildArmedAtEachPointDiesBeforeThatMutation) {
  for (std::uint64_t n = 1; n <= kWorkloadPoints + 1; ++n) {
    SCOPED_TRACE(n);
    test::TempDir tmp;
    const stdfs::path count_file = tmp.path() / "count";
    auto result = run_child(tmp.path(), {{"KOVRIX_FAULT_EXIT_AT", std::to_string(n)},
                                         {"KOVRIX_FAULT_COUNT_FILE", path_text(count_file)}});
    stdfs::remove(count_file);
    if (n <= kWorkloadPoints) {
      EXPECT_EQ(result.exit_code, fault::kExitCode) << result.err;
      EXPECT_EQ(state_of(tmp.path()), kStateAfter[n - 1]);
    } else {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(state_of(tmp.path()), kStateAfter[kWorkloadPoints]);
    }
  }
}

#ifndef _WIN32
TEST(FaultSeamTest, AForkedChildCanBeArmedFromInside) {
  test::TempDir tmp;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fault::exit_at(5);
    run_workload(tmp.path());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), fault::kExitCode);
  EXPECT_EQ(state_of(tmp.path()), kStateAfter[4]);
}
#endif

// Failing instead of crashing: the armed mutation does not happen and reports EIO; the ones
// before and after it go on as usual.
TEST(FaultSeamTest, AnArmedMutationFailsWithAnIoErrorAndNothingElseDoes) {
  test::TempDir tmp;
  const stdfs::path& d = tmp.path();
  ASSERT_TRUE(create_new_file(d / "a", "a").has_value());
  fault::fail_at(1);
  auto failed = rename_entry(d / "a", d / "b");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, EIO);
  EXPECT_TRUE(stdfs::exists(d / "a"));
  EXPECT_FALSE(stdfs::exists(d / "b"));
  EXPECT_TRUE(rename_entry(d / "a", d / "b").has_value());

  // A log append whose write fails leaves the file as it was, never a torn line.
  ASSERT_TRUE(append_to_file(d / "log", "one\n").has_value());
  fault::fail_at(2);
  EXPECT_FALSE(append_to_file(d / "log", "two\n").has_value());
  EXPECT_EQ(test::read_text(d / "log"), "one\n");
  EXPECT_TRUE(append_to_file(d / "log", "three\n").has_value());
  EXPECT_EQ(test::read_text(d / "log"), "one\nthree\n");
  fault::fail_at(0);
}

// A test's callback runs once, right before the armed mutation, and is told whether that
// mutation changes a name or a file already open; re-armed from inside, it sees every point.
TEST(FaultSeamTest, AnArmedCallbackRunsBeforeItsMutationWithItsStep) {
  test::TempDir tmp;
  std::vector<std::vector<std::string>> states;
  std::vector<fault::Step> steps;
  std::function<void(fault::Step)> record = [&](fault::Step step) {
    states.push_back(state_of(tmp.path()));
    steps.push_back(step);
    fault::before_mutation_run(1, record);
  };
  fault::before_mutation_run(1, record);
  run_workload(tmp.path());
  fault::before_mutation_run(0, {});
  ASSERT_EQ(states.size(), kWorkloadPoints);
  for (std::uint64_t n = 1; n <= kWorkloadPoints; ++n) EXPECT_EQ(states[n - 1], kStateAfter[n - 1]);
  using enum fault::Step;
  EXPECT_EQ(steps, (std::vector<fault::Step>{name, name, open_file, open_file, name, name,
                                             open_file, open_file, name, name}));

  // Armed at the third mutation, it runs once, and a disarmed seam runs nothing.
  int runs = 0;
  fault::before_mutation_run(3, [&](fault::Step) { ++runs; });
  ASSERT_TRUE(create_new_file(tmp.path() / "f", "f").has_value());
  ASSERT_TRUE(create_new_file(tmp.path() / "g", "g").has_value());
  EXPECT_EQ(runs, 1);
  fault::before_mutation_run(1, [&](fault::Step) { ++runs; });
  fault::before_mutation_run(0, {});
  ASSERT_TRUE(remove_file(tmp.path() / "f").has_value());
  EXPECT_EQ(runs, 1);
}

TEST(FaultSeamTest, CountsEveryMutationOfEachOperationAndNothingElse) {
  test::TempDir tmp;
  const stdfs::path& d = tmp.path();
  test::write_text(d / "tree" / "sub" / "f", "f");
  test::write_text(d / "tree" / "g", "g");
  // A link inside is removed as itself, one more point.
  const bool loop = !test::links_unavailable();
  if (loop) stdfs::create_directory_symlink(d / "tree", d / "tree" / "sub" / "loop");
  std::optional<ExclusiveLock> lock;

  struct Step {
    const char* name;
    std::function<bool()> run;
    std::uint64_t points;
  };
  const Step steps[] = {
      {"create_new_file", [&] { return create_new_file(d / "n", "n").has_value(); }, 3},
      {"append, new file", [&] { return append_to_file(d / "log", "1").has_value(); }, 3},
      {"append, existing", [&] { return append_to_file(d / "log", "2").has_value(); }, 3},
      {"rename", [&] { return rename_entry(d / "n", d / "m").has_value(); }, 1},
      {"remove_file", [&] { return remove_file(d / "m").has_value(); }, 1},
      {"create_directory", [&] { return platform::create_directory(d / "x").has_value(); }, 1},
      {"create_directories, two missing",
       [&] { return platform::create_directories(d / "x" / "y" / "z").has_value(); }, 2},
      {"create_directories, existing",
       [&] { return platform::create_directories(d / "x" / "y").has_value(); }, 0},
      {"remove_empty_directory",
       [&] { return remove_empty_directory(d / "x" / "y" / "z").has_value(); }, 1},
      // f, loop, sub, g, then the tree itself.
      {"remove_tree", [&] { return remove_tree(d / "tree").has_value(); }, loop ? 5u : 4u},
      // The open (creating) and the lock on the file it opened.
      {"lock", [&] { return (lock = ExclusiveLock::acquire(d / "lock", nullptr).value()), true; },
       2},
      {"reads",
       [&] {
         return entry_status(d / "log").has_value() && read_file(d / "log").has_value() &&
                list_directory(d).has_value();
       },
       0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::uint64_t before = fault::mutation_count();
    ASSERT_TRUE(step.run());
    EXPECT_EQ(fault::mutation_count() - before, step.points);
  }
}

// Every member of Dir that changes the disk passes each of its changes through the seam, in a
// fixed order of steps, and fails with EIO at whichever of them is armed; the reads pass none.
TEST(FaultSeamTest, EveryDirMutationPassesTheSeamStepByStep) {
  using enum fault::Step;
  struct Row {
    const char* name;
    std::function<SysResult<void>(const Dir&)> run;
    std::vector<fault::Step> steps;
  };
  auto done = [](const auto& result) -> SysResult<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const Row rows[] = {
      {"create_directory", [](const Dir& d) { return d.create_directory("new"); }, {name}},
      {"create_directory, flushed later",
       [](const Dir& d) { return d.create_directory("sub/new", Dir::Flush::later); },
       {name}},
      {"create_new_file",
       [](const Dir& d) { return d.create_new_file("sub/n", "n", true); },
       {name, open_file, open_file}},
      {"create_unflushed_file, then its flush",
       [](const Dir& d) -> SysResult<void> {
         auto file = d.create_unflushed_file("n", "n");
         if (!file) return std::unexpected(file.error());
         return file->flush();
       },
       {name, open_file, open_file}},
      {"copy_new_file",
       [](const Dir& d) { return d.copy_new_file("file", "sub/copy", [](std::string_view) {}); },
       {name, open_file, open_file}},
      {"append_to_file, new",
       [](const Dir& d) { return d.append_to_file("sub/log", "1"); },
       {name, open_file, open_file}},
      {"append_to_file, existing",
       [](const Dir& d) { return d.append_to_file("file", "2"); },
       {name, open_file, open_file}},
      {"rename", [](const Dir& d) { return d.rename("file", "sub/f"); }, {name}},
      {"rename, flushed later",
       [](const Dir& d) { return d.rename("file", "sub/f", Dir::Flush::later); },
       {name}},
      {"rename_no_replace", [](const Dir& d) { return d.rename_no_replace("file", "g"); }, {name}},
#ifndef _WIN32
      {"exchange", [](const Dir& d) { return d.exchange("file", "sub"); }, {name}},
#endif
      {"remove_file", [](const Dir& d) { return d.remove_file("file"); }, {name}},
      {"remove_empty_directory",
       [](const Dir& d) { return d.remove_empty_directory("empty"); },
       {name}},
      // sub/inner, sub/empty2, then sub itself.
      {"remove_tree", [](const Dir& d) { return d.remove_tree("sub"); }, {name, name, name}},
      {"lock", [=](const Dir& d) { return done(d.lock("sub/lock", nullptr)); }, {name, open_file}},
      {"reads",
       [=](const Dir& d) -> SysResult<void> {
         for (const SysResult<void>& read :
              {done(d.open_dir("sub")), done(d.status("file")), done(d.list("sub")),
               done(d.open_file("file")), done(d.entries()), done(d.open_child("sub")),
               done(d.read_file("file")), d.flush_folder("sub")})
           if (!read) return read;
         return {};
       },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Armed at each step in turn (0: not at all), on a fresh folder each time.
    for (std::size_t armed = 0; armed <= row.steps.size(); ++armed) {
      SCOPED_TRACE(armed);
      test::TempDir tmp;
      test::write_text(tmp.path() / "file", "f");
      test::write_text(tmp.path() / "sub" / "inner", "i");
      stdfs::create_directories(tmp.path() / "sub" / "empty2");
      stdfs::create_directory(tmp.path() / "empty");
      auto dir = Dir::open(tmp.path());
      ASSERT_TRUE(dir.has_value()) << dir.error().text;

      std::vector<fault::Step> steps;
      std::function<void(fault::Step)> record = [&](fault::Step step) {
        steps.push_back(step);
        fault::before_mutation_run(1, record);
      };
      fault::before_mutation_run(1, record);
      fault::fail_at(armed);
      auto result = row.run(*dir);
      fault::fail_at(0);
      fault::before_mutation_run(0, {});
      if (armed == 0) {
        EXPECT_TRUE(result.has_value()) << result.error().text;
        EXPECT_EQ(steps, row.steps);
      } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, EIO);
        EXPECT_EQ(steps.size(), armed);
      }
    }
  }
}

}  // namespace
}  // namespace kovrix::platform

#endif
