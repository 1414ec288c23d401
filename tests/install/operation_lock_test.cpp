/*
 * Checks the lock that lets one operation at a time work on a target, and the JSON log written in
 * the same service folder. The lock is tried while a forked child, the same process or another
 * thread competes for it, and each attempt on a held lock must be refused with the same error;
 * once the holder is killed or leaves its scope, the next attempt succeeds. Other tests put a
 * folder, a plain file or a link where the lock or the log belongs and expect an error code. The
 * last ones compare log records, first as text, then as lines on disk.
 */
#include "install/operation_lock.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <thread>

#include <gtest/gtest.h>

#include "install/fixture.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

using namespace std::chrono;

constexpr std::string_view kBusy =
    "Другая копия установщика уже меняет файлы. Дождитесь завершения и повторите.";

OperationContext codex(const std::filesystem::path& base) {
  return test::codex_context(base, test::make_bundle({{"plugins/kovrix/.mcp.json", "x"}}));
}

// Compares the code and the whole message, so that a refusal for another reason, such as an unsafe
// path, does not pass for a busy lock.
void expect_busy(const Result<OperationLock>& lock) {
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().code, "operation_in_progress");
  EXPECT_EQ(lock.error().message, kBusy);
}

// The holder is a forked child: POSIX only. Windows locks the same way within one process,
// which the next test shows on both.
#ifndef _WIN32
// A child process that takes the lock, says so through a pipe and then waits to be killed.
class LockHolder {
 public:
  // When the constructor returns, the child has answered or is known to have failed. Without a
  // pipe there is no child: pid_ stays -1 and held_ false, which the test catches through held().
  explicit LockHolder(const OperationContext& ctx) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      // The loop below keeps `lock` in scope, so its destructor does not run and the child's death
      // is what frees it.
      auto lock = acquire_operation_lock(test::root_of(ctx));
      const char answer = lock ? 'y' : 'n';
      (void)!::write(fds[1], &answer, 1);
      // pause() returns after a handled signal, hence the loop; a child that left it would go on
      // running the parent's test.
      for (;;) ::pause();
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now, so if fork failed or the child died before
    // answering, read() returns 0 instead of blocking.
    char answer = 0;
    held_ = ::read(fds[0], &answer, 1) == 1 && answer == 'y';
    ::close(fds[0]);
  }
  ~LockHolder() { kill(); }
  bool held() const { return held_; }
  // SIGKILL runs no destructors, as in a crash. Waiting for the child before returning means that
  // it has ended when the test tries the lock again; pid_ = -1 then turns the destructor's second
  // call into a no-op.
  void kill() {
    // kill() with 0 or -1 would signal the whole process group, or every process within reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(OperationLockTest, AnotherProcessHoldingItRefusesAtOnceUntilItIsKilled) {
  kovrix::test::TempDir dir;
  auto ctx = codex(dir.path());
  auto claude = test::claude_context(dir.path(), test::make_bundle({{"CLAUDE.md", "x"}}));
  LockHolder holder(ctx);
  ASSERT_TRUE(holder.held());

  expect_busy(acquire_operation_lock(test::root_of(ctx)));
  // The other target has a lock of its own.
  EXPECT_TRUE(acquire_operation_lock(test::root_of(claude)).has_value());

  holder.kill();
  auto lock = acquire_operation_lock(test::root_of(ctx));
  ASSERT_TRUE(lock.has_value()) << lock.error().message;
  // The file outlives its holder, so its presence alone does not mean that the lock is held.
  const auto lock_file = ctx.target.root / kOperationLockRel;
  ASSERT_TRUE(std::filesystem::is_regular_file(lock_file));
  EXPECT_EQ(std::filesystem::file_size(lock_file), 0u);
}
#endif

// A lock owned by the process, like a POSIX fcntl record lock, would be granted a second time
// here; the refusals show that each acquisition counts by itself.
TEST(OperationLockTest, SameProcessSecondDescriptorAndOtherThreadAreRefused) {
  kovrix::test::TempDir dir;
  auto ctx = codex(dir.path());
  {
    auto first = acquire_operation_lock(test::root_of(ctx));
    ASSERT_TRUE(first.has_value()) << first.error().message;
    expect_busy(acquire_operation_lock(test::root_of(ctx)));
    // Holds a placeholder error until the thread assigns its result; join() makes that write
    // visible before it is checked.
    Result<OperationLock> from_thread = std::unexpected(InstallerError{});
    std::thread([&] { from_thread = acquire_operation_lock(test::root_of(ctx)); }).join();
    expect_busy(from_thread);
  }
  // Dropping the lock releases it; the file stays, empty.
  EXPECT_TRUE(acquire_operation_lock(test::root_of(ctx)).has_value());
  EXPECT_EQ(std::filesystem::file_size(ctx.target.root / kOperationLockRel), 0u);
}

TEST(OperationLockTest, UnsafeLockPathsAreRefused) {
  kovrix::test::TempDir dir;
  auto folder_ctx = codex(dir.path() / "a");
  std::filesystem::create_directories(folder_ctx.target.root / kOperationLockRel);
  auto as_folder = acquire_operation_lock(test::root_of(folder_ctx));
  ASSERT_FALSE(as_folder.has_value());
  EXPECT_EQ(as_folder.error().code, "unsafe_operation_lock");
  EXPECT_EQ(as_folder.error().message,
            "Файл блокировки установщика заменён ссылкой или каталогом.");

  auto file_ctx = codex(dir.path() / "c");
  // With a file in place of the service folder the parent is what fails, so the code differs from
  // that of a bad lock file.
  test::write_file((file_ctx.target.root / kServiceFolderName), "not a folder");
  auto service_file = acquire_operation_lock(test::root_of(file_ctx));
  ASSERT_FALSE(service_file.has_value());
  EXPECT_EQ(service_file.error().code, "unsafe_parent");
  EXPECT_EQ(service_file.error().message,
            "Родительский путь небезопасен: .kovrix-installer/operation.lock");

  // A second name for the lock file, or for the log, reaches it from a folder not ours.
  auto linked_ctx = codex(dir.path() / "d");
  std::filesystem::create_directories((linked_ctx.target.root / kServiceFolderName) / "logs");
  test::write_file(dir.path() / "other-name", "");
  std::filesystem::create_hard_link(dir.path() / "other-name",
                                    linked_ctx.target.root / kOperationLockRel);
  auto linked = acquire_operation_lock(test::root_of(linked_ctx));
  ASSERT_FALSE(linked.has_value());
  // Has the same code as the folder case but another message, so the whole error is compared.
  EXPECT_EQ(linked.error(), make_error("unsafe_operation_lock",
                                       "Файл блокировки установщика имеет небезопасный тип."));
  // Drops the first extra name, so that the log meets a file with two names, not three.
  std::filesystem::remove(linked_ctx.target.root / kOperationLockRel);
  std::filesystem::create_hard_link(dir.path() / "other-name",
                                    linked_ctx.target.root / kLogFolderRel / kLogFileName);
  auto logged = append_log_record(linked_ctx, test::root_of(linked_ctx), "prepare", {});
  ASSERT_FALSE(logged.has_value());
  EXPECT_EQ(logged.error().code, "unsafe_log_file");
  // A record appended through the second name would have grown this file.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "other-name"), 0u);

  KOVRIX_SKIP_WITHOUT_LINKS();
  auto link_ctx = codex(dir.path() / "b");
  std::filesystem::create_directories((link_ctx.target.root / kServiceFolderName));
  test::write_file(dir.path() / "elsewhere.lock", "");
  std::filesystem::create_symlink(dir.path() / "elsewhere.lock",
                                  link_ctx.target.root / kOperationLockRel);
  EXPECT_EQ(acquire_operation_lock(test::root_of(link_ctx)).error().code, "unsafe_operation_lock");
}

// The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing. 250ms gives .250,
// with its zero kept; 1234567ns * 100 is 123456700ns, not a whole number of microseconds, so it
// takes all nine digits: .123456700.
TEST(InstallerLogTest, RecordIsByteExactWithItsFractionRules) {
  const SystemTime base = sys_days{2026y / March / 1} + 10h + 5min + 7s;
  const std::vector<std::string> paths = {"plugins/kovrix/.mcp.json", "CLAUDE.md"};
  // The paths keep the order given: sorted by bytes, CLAUDE.md would come first.
  const std::string head =
      R"({"installer_version":"1.5.0","operation":"prepare","relative_paths":["plugins/kovrix/.mcp.json","CLAUDE.md"],"result":"success","time":")";
  struct Case {
    nanoseconds fraction;
    std::string time;
  };
  for (const auto& c : std::vector<Case>{{0ns, "2026-03-01T10:05:07+00:00"},
                                         {250ms, "2026-03-01T10:05:07.250+00:00"},
                                         {123456us, "2026-03-01T10:05:07.123456+00:00"},
                                         {1234567ns * 100, "2026-03-01T10:05:07.123456700+00:00"},
                                         {123456789ns, "2026-03-01T10:05:07.123456789+00:00"}}) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(log_record_text("1.5.0", "prepare", paths, base + c.fraction),
              head + c.time + "\"}\n");
  }
  EXPECT_EQ(
      log_record_text("1.5.0", "remove", {}, base),
      R"({"installer_version":"1.5.0","operation":"remove","relative_paths":[],"result":"success","time":"2026-03-01T10:05:07+00:00"})"
      "\n");
}

TEST(InstallerLogTest, AppendsOneLinePerRecordAndRefusesAFolder) {
  kovrix::test::TempDir dir;
  auto ctx = codex(dir.path());
  const std::vector<std::string> paths = {"a/ä.md"};
  ASSERT_TRUE(append_log_record(ctx, test::root_of(ctx), "prepare", paths).has_value());
  ASSERT_TRUE(append_log_record(ctx, test::root_of(ctx), "remove", {}).has_value());
  const auto text = kovrix::test::read_text(ctx.target.root / kLogFolderRel / kLogFileName);
  const auto first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  // The time comes from the clock, so only the text before it and the offset at the end are
  // compared. The "ä" must stand as it is, not as an escape.
  EXPECT_TRUE(text.starts_with(
      R"({"installer_version":"1.5.0","operation":"prepare","relative_paths":["a/ä.md"],"result":"success","time":")"));
  EXPECT_TRUE(
      text.substr(first_end + 1)
          .starts_with(R"({"installer_version":"1.5.0","operation":"remove","relative_paths":[])"));
  EXPECT_TRUE(text.ends_with("+00:00\"}\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  auto other = codex(dir.path() / "other");
  std::filesystem::create_directories(other.target.root / kLogFolderRel / kLogFileName);
  auto refused = append_log_record(other, test::root_of(other), "prepare", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "unsafe_log_file");
  EXPECT_EQ(refused.error().message, "Файл журнала заменён ссылкой или каталогом.");
}

}  // namespace
}  // namespace kovrix::install
