// What users keep in their folders never stops a command: Cyrillic names, names that are not
// UTF-8 (old Windows archives write CP1251), trees deeper than one path can name, folders they
// cannot list. Status lists such entries by their names on disk; prepare and remove go on
// around them and leave them where they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "base/encoding.hpp"
#include "install/disk_bundle.hpp"
#include "install/operation.hpp"
#include "install/prepare.hpp"
#include "install/remove.hpp"
#include "install/scan.hpp"
#include "support/paths.hpp"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kovrix::install {
namespace {

namespace stdfs = std::filesystem;
using test::FileSet;
using test::Target;

const FileSet kCodexFiles = {{".agents/plugins/marketplace.json", "{\"plugins\":[]}"},
                             {"plugins/kovrix/.mcp.json", "mcp"}};
const FileSet kClaudeFiles = {{"CLAUDE.md", "# Kovrix"}, {"instructions/tasks.md", "tasks"}};

const Target kTargets[] = {{"codex", &test::codex_context, &kCodexFiles},
                           {"claude", &test::claude_context, &kClaudeFiles}};

// `text` (UTF-8 or, on POSIX, any bytes) as a path below `root`.
stdfs::path below(const stdfs::path& root, std::string_view text) {
  return root / path_from_text(text);
}

void put(const stdfs::path& root, std::string_view rel) {
  test::write_file(below(root, rel), "the user's");
}

// Folders `levels` deep, each name `width` bytes long, made one level at a time from the
// folder before (no path could name the deepest); a file at the bottom. Answers its path.
std::string make_deep_tree(const stdfs::path& root, int levels, std::size_t width) {
  stdfs::create_directories(root);
  auto folder = fs::Root::open(root, fs::kUnsafeRoot());
  if (!folder) throw std::runtime_error(folder.error().message);
  std::string rel;
  for (int level = 0; level < levels; ++level) {
    std::string name = std::to_string(level);
    name.resize(width, 'd');
    if (auto made = folder->create_directory(name); !made)
      throw std::runtime_error(made.error().message);
    auto next = folder->open_folder(name, fs::kUnsafeRoot());
    if (!next) throw std::runtime_error(next.error().message);
    folder = std::move(next);
    rel += name + "/";
  }
  if (auto written = folder->write_new("leaf.md", "deep"); !written)
    throw std::runtime_error(written.error().message);
  return rel + "leaf.md";
}

// The unknown files as one line for a failure message, each cut to 60 characters.
std::string listed(const std::vector<std::string>& unknown) {
  std::string text;
  for (const auto& path : unknown) text += (text.empty() ? "" : ", ") + path.substr(0, 60);
  return text;
}

// Status, a fresh prepare, status, a second prepare, remove and a last status: answers what
// went wrong, empty when nothing did. Runs in a child process for the unlistable folder, so
// it reports instead of asserting.
std::string run_commands(const OperationContext& ctx, std::vector<std::string> unknown) {
  std::ranges::sort(unknown);
  auto scan_lists = [&](const char* when) -> std::string {
    auto status = read_status_locked(ctx);
    if (!status) return std::string(when) + ": status failed: " + status.error().message;
    if (status->unknown_files != unknown)
      return std::string(when) + ": unknown files [" + listed(status->unknown_files) +
             "], expected [" + listed(unknown) + "]";
    return {};
  };
  if (auto wrong = scan_lists("before prepare"); !wrong.empty()) return wrong;
  for (const char* when : {"first prepare", "second prepare"}) {
    auto prepared = prepare_target(ctx, {});
    if (!prepared) return std::string(when) + " failed: " + prepared.error().message;
    if (prepared->status.phase != InstallPhase::installed_bundle)
      return std::string(when) + ": phase " + std::string(to_text(prepared->status.phase));
    if (auto wrong = scan_lists(when); !wrong.empty()) return wrong;
  }
  auto removed = remove_target(ctx);
  if (!removed) return "remove failed: " + removed.error().message;
  if (!removed->preserved_files.empty()) return "remove preserved a managed file";
  return scan_lists("after remove");
}

struct Contents {
  const char* name;
  // Lays out the user's entries below the root; answers the unknown files they make.
  std::function<std::vector<std::string>(const stdfs::path& root)> lay_out;
  bool posix_only = false;  // names that are not UTF-16 cannot be made on Windows
};

const Contents kContents[] = {
    {"Cyrillic names",
     [](const stdfs::path& root) {
       for (auto rel : {"Заметки/черновик.md", "Привет.txt", "Проекты/Новый/план.md"})
         put(root, rel);
       return std::vector<std::string>{"Заметки/черновик.md", "Привет.txt",
                                       "Проекты/Новый/план.md"};
     }},
    {"names in CP1251",
     [](const stdfs::path& root) {
       put(root, "\xCF\xF0\xEE\xE5\xEA\xF2/a.md");     // "Проект"
       put(root, "\xE7\xE0\xEC\xE5\xF2\xEA\xE8.txt");  // "заметки"
       const std::string r = "\xEF\xBF\xBD";
       return std::vector<std::string>{r + r + r + r + r + r + "/a.md",
                                       r + r + r + r + r + r + r + ".txt"};
     },
     true},
    {"a tree deeper than a path can name",
     [](const stdfs::path& root) {
       return std::vector<std::string>{make_deep_tree(root, 40, 120)};
     }},
};

TEST(UserContentsTest, CommandsGoOnAndListTheEntriesByTheirNames) {
  for (const auto& target : kTargets) {
    for (const auto& contents : kContents) {
      SCOPED_TRACE(std::string(target.name) + ", " + contents.name);
#ifdef _WIN32
      if (contents.posix_only) continue;
#endif
      kovrix::test::TempDir dir;
      auto ctx = target.make(dir.path(), test::disk_bundle(dir.path(), *target.files));
      auto unknown = contents.lay_out(ctx.target.root);
      // The last status of run_commands lists every entry again: all of them are still there.
      EXPECT_EQ(run_commands(ctx, unknown), "");
      // A tree no path can name is removed from handles, as it was made. Wine cannot delete
      // its folders (ERROR_DIR_NOT_EMPTY); its prefix goes with the run.
      auto root = fs::Root::open(ctx.target.root, fs::kUnsafeRoot());
      ASSERT_TRUE(root);
      if (auto deep = root->status("0" + std::string(119, 'd')); deep && *deep) {
        [[maybe_unused]] auto removed = root->remove_tree("0" + std::string(119, 'd'));
#ifndef _WIN32
        ASSERT_TRUE(removed) << removed.error().message;
#endif
      }
    }
  }
}

// A managed file with a Cyrillic name goes through every step by that name: the user's edit is
// backed up under it, the file repaired and finally removed.
TEST(UserContentsTest, AManagedCyrillicFileIsBackedUpRepairedAndRemoved) {
  const std::string note = "plugins/kovrix/skills/demo/references/Заметка.md";
  FileSet files = kCodexFiles;
  files[note] = "из пакета";
  kovrix::test::TempDir dir;
  auto ctx = test::codex_context(dir.path(), test::disk_bundle(dir.path(), files));
  const auto on_disk = below(ctx.target.root, note);
  ASSERT_TRUE(prepare_target(ctx, {}));
  EXPECT_EQ(kovrix::test::read_text(on_disk), "из пакета");

  stdfs::remove(on_disk);
  test::write_file(on_disk, "моя правка");
  auto status = read_status_locked(ctx);
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_EQ(status->files.size(), 3u);
  EXPECT_EQ(status->files[2].path, note);
  EXPECT_EQ(status->files[2].condition, FileCondition::modified);
  EXPECT_TRUE(status->unknown_files.empty());

  auto repaired = prepare_target(ctx, {.allow_modified = true});
  ASSERT_TRUE(repaired) << repaired.error().message;
  ASSERT_TRUE(repaired->backup_directory);
  EXPECT_EQ(test::files_below(below(ctx.target.root, *repaired->backup_directory)),
            (FileSet{{note, "моя правка"}}));
  EXPECT_EQ(kovrix::test::read_text(on_disk), "из пакета");
  EXPECT_EQ(repaired->status.phase, InstallPhase::installed_bundle);

  auto removed = remove_target(ctx);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_NE(std::ranges::find(removed->changed_files, note), removed->changed_files.end());
  EXPECT_FALSE(stdfs::exists(on_disk));
  EXPECT_TRUE(removed->status.unknown_files.empty());
}

#ifndef _WIN32
// Runs `body` in a child process that file permissions bind: as root (tests run as root in CI)
// the child becomes nobody, after `tree` was handed to nobody. Answers what the child reported,
// or nullopt when no such child can be made here.
std::optional<std::string> as_unprivileged_user(const stdfs::path& tree,
                                                const std::function<void()>& lock_out,
                                                const std::function<std::string()>& body) {
  const bool root = ::geteuid() == 0;
  uid_t uid = 0;
  gid_t gid = 0;
  if (root) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return std::nullopt;
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    if (::lchown(tree.c_str(), uid, gid) != 0) return std::nullopt;
    for (const auto& entry : stdfs::recursive_directory_iterator(tree))
      if (::lchown(entry.path().c_str(), uid, gid) != 0) return std::nullopt;
  }
  lock_out();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string report;
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
      report = "cannot become nobody";
    else
      report = body();
    if (::write(pipe_fds[1], report.data(), report.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (report == "cannot become nobody") return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child died: " + report;
  return report;
}

// A folder made once with sudo (another owner, mode 0700) or with mode 000: the walk cannot
// list it, and neither prepare nor remove needs what it holds. One that may be read but not
// searched (r without x) cannot be listed either: its entries cannot be looked at.
TEST(UserContentsTest, AFolderTheUserCannotListIsAnUnknownEntry) {
  struct Locked {
    const char* folder;
    mode_t mode_of_another_owner, mode_of_own;
  };
  const Locked kLocked[] = {
      {"sudo-made", 0700, 0}, {"plugins/sudo-made", 0700, 0}, {"names-only", 0744, 0444}};
  for (const auto& target : kTargets) {
    SCOPED_TRACE(target.name);
    kovrix::test::TempDir dir;
    auto ctx = target.make(dir.path(), test::disk_bundle(dir.path(), *target.files));
    const stdfs::path& root = ctx.target.root;
    put(root, "notes.md");
    for (const auto& locked : kLocked) put(root / locked.folder, "hidden.md");
    auto lock_out = [&] {
      for (const auto& locked : kLocked) {
        const auto path = root / locked.folder;
        if (::geteuid() == 0) {
          ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
          ASSERT_EQ(::chmod(path.c_str(), locked.mode_of_another_owner), 0);
        } else {
          ASSERT_EQ(::chmod(path.c_str(), locked.mode_of_own), 0);
        }
      }
    };
    auto report = as_unprivileged_user(dir.path(), lock_out, [&] {
      return run_commands(ctx, {"names-only", "notes.md", "plugins/sudo-made", "sudo-made"});
    });
    for (const auto& locked : kLocked) ::chmod((root / locked.folder).c_str(), 0700);
    if (!report) GTEST_SKIP() << "no user without the right to override file permissions";
    EXPECT_EQ(*report, "");
    for (const auto& locked : kLocked)
      EXPECT_TRUE(stdfs::exists(root / locked.folder / "hidden.md")) << locked.folder;
  }
}
#endif

}  // namespace
}  // namespace kovrix::install
