#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <optional>

#include "platform/fault.hpp"
#include "platform/files.hpp"
#include "support/paths.hpp"

namespace kovrix::platform {
namespace {

namespace stdfs = std::filesystem;

// Tries the lock; nullopt when another holder has it.
std::optional<ExclusiveLock> try_lock(const stdfs::path& path) {
  // Starts as true, so the check after a success shows that acquire cleared it.
  bool busy = true;
  auto lock = ExclusiveLock::acquire(path, &busy);
  if (lock) {
    EXPECT_FALSE(busy);
    return std::move(*lock);
  }
  EXPECT_TRUE(busy) << lock.error().text;
  return std::nullopt;
}

TEST(ExclusiveLockTest, SecondDescriptorInTheSameProcessIsRefusedUntilRelease) {
  test::TempDir tmp;
  const stdfs::path path = tmp.path() / "operation.lock";
  {
    auto first = try_lock(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(stdfs::is_regular_file(path));
    EXPECT_FALSE(try_lock(path).has_value());

    // Moving the lock keeps it held; only the last owner releases it.
    ExclusiveLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(try_lock(path).has_value());
  }
  EXPECT_TRUE(try_lock(path).has_value());
}

#ifndef _WIN32  // a forked holder
TEST(ExclusiveLockTest, AnotherProcessHoldingItRefusesUsUntilItDies) {
  test::TempDir tmp;
  const stdfs::path path = tmp.path() / "operation.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto lock = ExclusiveLock::acquire(path, nullptr);
    char byte = lock ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    pause();  // holds the lock until killed
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, 'y');

  EXPECT_FALSE(try_lock(path).has_value());
  // A killed holder runs no clean-up: the kernel alone releases the lock.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(try_lock(path).has_value());
}
#endif

#ifdef KOVRIX_TEST_HOOKS
// Between our open and our lock the file is renamed away and a new one, held by another
// holder, takes its name: the lock we then get is on a file no other contender opens, so it is
// dropped and the name tried again, which finds the holder.
TEST(ExclusiveLockTest, ALockFileReplacedBeforeTheLockIsRetriedByName) {
  test::TempDir tmp;
  const stdfs::path path = tmp.path() / "operation.lock";
  test::write_text(path, "");
  std::optional<ExclusiveLock> other;
  // Mutation 1 opens (creating) the file, mutation 2 takes the lock on it.
  fault::before_mutation_run(2, [&](fault::Step) {
    stdfs::rename(path, tmp.path() / "replaced.lock");
    other = try_lock(path);
  });
  EXPECT_FALSE(try_lock(path).has_value());
  ASSERT_TRUE(other.has_value());
  other.reset();
  EXPECT_TRUE(try_lock(path).has_value());
}
#endif

TEST(ExclusiveLockTest, NeverOpensThroughALinkOrSomethingElse) {
  test::TempDir tmp;
  test::write_text(tmp.path() / "target", "t");
  stdfs::create_directory(tmp.path() / "dir");
  std::vector<std::string> names{"dir"};
  if (!test::links_unavailable()) {
    stdfs::create_symlink(tmp.path() / "target", tmp.path() / "link");
    names.push_back("link");
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    bool busy = true;
    auto lock = ExclusiveLock::acquire(tmp.path() / name, &busy);
    EXPECT_FALSE(lock.has_value());
    EXPECT_FALSE(busy);
  }
  EXPECT_EQ(test::read_text(tmp.path() / "target"), "t");
}

}  // namespace
}  // namespace kovrix::platform
