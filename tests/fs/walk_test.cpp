#include "fs/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.hpp"
#include "support/paths.hpp"

namespace kovrix::fs {
namespace {

namespace stdfs = std::filesystem;

std::vector<WalkedEntry> walk(const stdfs::path& folder, std::string_view skip = {}) {
  auto root = Root::open(folder, kUnsafeRoot());
  if (!root) throw std::runtime_error(root.error().message);
  std::vector<WalkedEntry> seen;
  auto walked = walk_tree(*root, skip, [&](WalkedEntry entry) { seen.push_back(entry); });
  if (!walked) throw std::runtime_error(walked.error().message);
  std::ranges::sort(seen, {}, &WalkedEntry::path);
  return seen;
}

std::string described(const std::vector<WalkedEntry>& seen) {
  std::string text;
  for (const auto& entry : seen)
    text += entry.path + (entry.exact ? "" : " (inexact)") + (entry.unlisted ? " (unlisted)" : "") +
            "\n";
  return text;
}

// Files and links are reported, folders only through what they hold; the skipped name is
// skipped at the top level only.
TEST(WalkTest, ReportsEveryEntryButRealFoldersAndSkipsOnlyTheTopLevelName) {
  kovrix::test::TempDir dir;
  const auto& root = dir.path();
  for (auto rel : {"a.md", "deep/er/b.md", ".service/state.json", "deep/.service/kept.md"})
    kovrix::test::write_text(root / path_from_text(rel), "x");
  stdfs::create_directories(root / "empty/folder");
  bool link = !kovrix::test::links_unavailable();
  if (link) stdfs::create_directory_symlink(root / "deep", root / "linked");
  EXPECT_EQ(described(walk(root, ".service")),
            std::string("a.md\ndeep/.service/kept.md\ndeep/er/b.md\n") + (link ? "linked\n" : ""));
}

// One handle per level is held: past the depth limit a folder is reported, not entered.
TEST(WalkTest, AFolderPastTheDepthLimitIsReportedUnlisted) {
  kovrix::test::TempDir dir;
  std::string rel = "d";
  for (std::size_t level = 1; level < kMaxWalkDepth + 4; ++level) rel += "/d";
  kovrix::test::write_text(dir.path() / path_from_text(rel + "/leaf.md"), "x");
  std::string reported = "d";
  for (std::size_t level = 1; level <= kMaxWalkDepth; ++level) reported += "/d";
  EXPECT_EQ(described(walk(dir.path())), reported + " (unlisted)\n");
}

#ifndef _WIN32
// A name that is not UTF-8 is shown with U+FFFD and never stands for a manifest path; the
// folder it names is still entered by its name on disk.
TEST(WalkTest, NamesThatAreNotTextAreWalkedAsTheyAreAndMarkedInexact) {
  kovrix::test::TempDir dir;
  kovrix::test::write_text(dir.path() / "\xCF\xF0/\xE0.md", "x");
  kovrix::test::write_text(dir.path() / "\xD0\x96.md", "x");
  EXPECT_EQ(described(walk(dir.path())),
            "\xD0\x96.md\n\xEF\xBF\xBD\xEF\xBF\xBD/\xEF\xBF\xBD.md (inexact)\n");
}
#endif

}  // namespace
}  // namespace kovrix::fs
