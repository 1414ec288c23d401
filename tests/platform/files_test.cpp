/*
 * Runs the file operations of platform/files.hpp on real entries in a temporary folder that each
 * test makes for itself. Entries are set up and results checked mostly with std::filesystem and
 * the test helpers, so an operation is judged by what is left on disk and not only by its own
 * report. The free functions come first, then Dir, which does similar work on paths relative to a
 * folder it has opened. Where links() is false the link cases drop out and the rest still runs;
 * _WIN32 selects other error codes and leaves out FIFOs, /proc and the exchange of names.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>

#include "base/encoding.hpp"
#include "support/paths.hpp"

namespace kovrix::platform {
namespace {

namespace stdfs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Whether this system makes symbolic links; without them the link cases are left out.
bool links() {
  return !test::links_unavailable();
}

TEST(EntryStatusTest, ReportsEachKindOfEntryWithoutFollowingLinks) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  write_text(d / "file", "12345");
  stdfs::create_directory(d / "dir");

  // The first three flags are fields of the status; the last two are what is_real_directory() and
  // is_link_or_directory() must derive from them. A link to a folder has link set and directory
  // clear, so it counts for the second and not for the first.
  struct Case {
    const char* name;
    bool directory, link, regular;
    std::uint64_t size;
    bool real_directory, link_or_directory;
  };
  std::vector<Case> cases = {
      {"file", false, false, true, 5, false, false},
      {"dir", true, false, false, 0, true, true},
  };
  if (links()) {
    stdfs::create_directory_symlink(d / "dir", d / "link-to-dir");
    stdfs::create_symlink(d / "file", d / "link-to-file");
    // The target is never created, so a lookup that followed the link would fail here instead of
    // reporting a link.
    stdfs::create_symlink(d / "nowhere", d / "dangling");
    cases.push_back({"link-to-dir", false, true, false, 0, false, true});
    cases.push_back({"link-to-file", false, true, false, 0, false, true});
    cases.push_back({"dangling", false, true, false, 0, false, true});
  }
#ifndef _WIN32
  // A FIFO is neither folder, link nor regular file: all flags stay false, and the lookup still
  // succeeds.
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  cases.push_back({"fifo", false, false, false, 0, false, false});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = entry_status(d / c.name);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->directory, c.directory);
    EXPECT_EQ(status->link, c.link);
    EXPECT_EQ(status->regular, c.regular);
    // The size of a folder or a link depends on the file system, so the 0 in those rows is not
    // compared.
    if (!c.link && !c.directory) {
      EXPECT_EQ(status->size, c.size);
    }
    EXPECT_EQ(status->is_real_directory(), c.real_directory);
    EXPECT_EQ(status->is_link_or_directory(), c.link_or_directory);
  }
}

TEST(EntryStatusTest, TellsNotFoundApartFromOtherFailures) {
  TempDir tmp;
  write_text(tmp.path() / "file", "x");
  auto missing = entry_status(tmp.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_TRUE(missing.error().text.starts_with("No such file or directory"))
      << missing.error().text;

  // Here the parent exists but is a regular file. POSIX reports that as ENOTDIR, which must not be
  // taken for a missing entry.
  auto through_file = entry_status(tmp.path() / "file" / "below");
  ASSERT_FALSE(through_file.has_value());
#ifdef _WIN32
  // Windows answers a name below a file as a path that does not exist.
  EXPECT_TRUE(through_file.error().not_found());
#else
  EXPECT_EQ(through_file.error().code, ENOTDIR);
  EXPECT_FALSE(through_file.error().not_found());
#endif
}

TEST(CreateNewFileTest, WritesExactlyTheBytesIntoANewFile) {
  TempDir tmp;
  // The length is given because the text holds a NUL: 5 bytes for the line, 1 for the NUL, 6 for
  // "binary" and 1 for 0xff make 13. Without it the string would end after 5 bytes.
  const std::string bytes("line\n\0binary\xff", 13);
  ASSERT_TRUE(create_new_file(tmp.path() / "new.bin", bytes).has_value());
  EXPECT_EQ(read_text(tmp.path() / "new.bin"), bytes);
  ASSERT_TRUE(create_new_file(tmp.path() / "empty", "").has_value());
  EXPECT_EQ(stdfs::file_size(tmp.path() / "empty"), 0u);
}

TEST(CreateNewFileTest, NeverReplacesOrWritesThroughAnExistingEntry) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  write_text(d / "existing", "keep me");
  write_text(d / "outside", "outside");
  stdfs::create_directory(d / "dir");
  std::vector<std::string> names{"existing", "dir"};
  if (links()) {
    stdfs::create_symlink(d / "outside", d / "link");
    // An open that creates without insisting on a new name would follow this link and make
    // "not-yet"; the last check of the test looks for that file.
    stdfs::create_symlink(d / "not-yet", d / "dangling");
    names.insert(names.end(), {"link", "dangling"});
  }

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto result = create_new_file(d / name, "new bytes");
    ASSERT_FALSE(result.has_value());
    // A file, a folder, a link and a dangling link all give the same code, so a caller needs only
    // one test for a name already taken.
    EXPECT_EQ(result.error().code, EEXIST);
  }
  EXPECT_EQ(read_text(d / "existing"), "keep me");
  EXPECT_EQ(read_text(d / "outside"), "outside");
  EXPECT_FALSE(stdfs::exists(d / "not-yet"));
}

TEST(AppendToFileTest, CreatesThenAppendsAndRefusesALink) {
  TempDir tmp;
  const stdfs::path log = tmp.path() / "log.jsonl";
  ASSERT_TRUE(append_to_file(log, "one\n").has_value());
  ASSERT_TRUE(append_to_file(log, "two\n").has_value());
  EXPECT_EQ(read_text(log), "one\ntwo\n");

  // The part above needs no links and has to hold on every system; only the refusal below depends
  // on them.
  if (!links()) return;
  write_text(tmp.path() / "target", "target");
  stdfs::create_symlink(tmp.path() / "target", tmp.path() / "link");
  EXPECT_FALSE(append_to_file(tmp.path() / "link", "three\n").has_value());
  EXPECT_EQ(read_text(tmp.path() / "target"), "target");
}

TEST(RenameEntryTest, ReplacesTheDestination) {
  TempDir tmp;
  // Neither "a" nor "b" is made beforehand: write_text is relied on to create missing parent
  // folders.
  write_text(tmp.path() / "a" / "new", "new");
  write_text(tmp.path() / "b" / "old", "old");
  ASSERT_TRUE(rename_entry(tmp.path() / "a" / "new", tmp.path() / "b" / "old").has_value());
  EXPECT_EQ(read_text(tmp.path() / "b" / "old"), "new");
  EXPECT_FALSE(stdfs::exists(tmp.path() / "a" / "new"));
  // The first rename has taken the source away, so the same source now gives not found.
  EXPECT_TRUE(rename_entry(tmp.path() / "a" / "new", tmp.path() / "x").error().not_found());
}

#ifndef _WIN32  // Windows has no exchange of two names
TEST(ExchangeEntriesTest, SwapsTwoFoldersAndNeedsBoth) {
  test::TempDir tmp;
  const auto a = tmp.path() / "a";
  const auto b = tmp.path() / "b";
  test::write_text(a / "which", "a");
  test::write_text(b / "which", "b");
  ASSERT_TRUE(exchange_entries(a, b).has_value());
  EXPECT_EQ(test::read_text(a / "which"), "b");
  EXPECT_EQ(test::read_text(b / "which"), "a");
  // "c" does not exist, so the exchange must fail as a whole: "a" still holds the "b" that the
  // first swap put there, and has not been moved off to the free name.
  auto missing = exchange_entries(a, tmp.path() / "c");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(test::read_text(a / "which"), "b");
}
#endif

TEST(FolderCreationTest, OneFolderOrAWholeChain) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  ASSERT_TRUE(platform::create_directory(d / "one").has_value());
  // The single-folder call reports an existing folder as EEXIST, which tells the caller whether it
  // made the folder itself. The chain call further down accepts one that is already there.
  auto again = platform::create_directory(d / "one");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, EEXIST);
  // The parent "x" is missing and is not created on the way; only create_directories does that.
  EXPECT_TRUE(platform::create_directory(d / "x" / "y").error().not_found());

  ASSERT_TRUE(platform::create_directories(d / "a" / "b" / "c").has_value());
  EXPECT_TRUE(stdfs::is_directory(d / "a" / "b" / "c"));
  EXPECT_TRUE(platform::create_directories(d / "a" / "b").has_value());
  // Joining an empty path leaves a separator at the end, so the last component is empty. It must
  // be passed over, not treated as a folder without a name.
  EXPECT_TRUE(platform::create_directories(d / "trailing" / "").has_value());
  EXPECT_TRUE(stdfs::is_directory(d / "trailing"));
  EXPECT_TRUE(platform::create_directories("").error().not_found());

  write_text(d / "file", "x");
  // Something already at the full path counts as success only if it is a folder; a file there
  // gives EEXIST, and a file further up the path fails as well.
  EXPECT_EQ(platform::create_directories(d / "file").error().code, EEXIST);
  EXPECT_FALSE(platform::create_directories(d / "file" / "below").has_value());
}

TEST(RemoveEntryTest, FilesLinksAndEmptyFolders) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  write_text(d / "target", "t");
  if (links()) {
    stdfs::create_symlink(d / "target", d / "link");
    ASSERT_TRUE(remove_file(d / "link").has_value());
    // is_symlink looks at the link itself, while the next check shows that its target was left
    // alone.
    EXPECT_FALSE(stdfs::is_symlink(d / "link"));
    EXPECT_TRUE(stdfs::exists(d / "target"));
  }
  ASSERT_TRUE(remove_file(d / "target").has_value());
  EXPECT_FALSE(stdfs::exists(d / "target"));

  stdfs::create_directories(d / "full" / "sub");
  // "full" still holds "sub", so it is refused and left in place. Once the inner folder is gone,
  // the same call succeeds.
  EXPECT_EQ(remove_empty_directory(d / "full").error().code, ENOTEMPTY);
  EXPECT_TRUE(remove_empty_directory(d / "full" / "sub").has_value());
  EXPECT_TRUE(remove_empty_directory(d / "full").has_value());
  EXPECT_FALSE(stdfs::exists(d / "full"));
}

TEST(RemoveTreeTest, RemovesLinksInsideWithoutEnteringThem) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  write_text(d / "outside" / "precious.txt", "precious");
  write_text(d / "tree" / "a" / "b" / "f.txt", "f");
  write_text(d / "tree" / "top.txt", "t");
  if (links()) {
    // Both links lead out of the tree, one to a folder and one to a file. A walk that entered the
    // first would delete precious.txt, which is read back after the removal.
    stdfs::create_directory_symlink(d / "outside", d / "tree" / "a" / "dirlink");
    stdfs::create_symlink(d / "outside" / "precious.txt", d / "tree" / "filelink");
  }

  ASSERT_TRUE(remove_tree(d / "tree").has_value());
  // symlink_status does not follow links, so anything left under that name would be seen, even a
  // dangling link.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(d / "tree")));
  EXPECT_EQ(read_text(d / "outside" / "precious.txt"), "precious");
  // A tree that is not there is an error, not a silent success; callers that don't mind have to
  // test for not_found().
  EXPECT_TRUE(remove_tree(d / "missing").error().not_found());

  // A link given as the tree itself is removed as a link.
  if (!links()) return;
  stdfs::create_directory_symlink(d / "outside", d / "tree-link");
  ASSERT_TRUE(remove_tree(d / "tree-link").has_value());
  EXPECT_FALSE(stdfs::is_symlink(d / "tree-link"));
  EXPECT_EQ(read_text(d / "outside" / "precious.txt"), "precious");
}

TEST(ReadFileTest, ReadsRegularFilesOnlyAndHonoursTheLimit) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  const std::string big(40000, 'z');
  write_text(d / "big", big);
  EXPECT_EQ(read_file(d / "big").value(), big);
  // The limit is inclusive: 40000 bytes pass a limit of 40000, and a limit of 39999 gives EFBIG
  // rather than a shortened text.
  EXPECT_EQ(read_file(d / "big", 40000).value(), big);
  EXPECT_EQ(read_file(d / "big", 39999).error().code, EFBIG);
  write_text(d / "empty", "");
  EXPECT_EQ(read_file(d / "empty").value(), "");
  stdfs::create_directory(d / "dir");
#ifdef _WIN32
  // Windows refuses to open a folder as a file as access denied.
  EXPECT_EQ(read_file(d / "dir").error().code, EACCES);
#else
  EXPECT_EQ(read_file(d / "dir").error().code, EISDIR);
#endif
  EXPECT_TRUE(read_file(d / "missing").error().not_found());
#ifndef _WIN32  // the kernel's files, links and FIFOs
  // The status size is only a hint: a file longer than it says (as the kernel's own files
  // are) is read to its end, and still held to the limit.
  const auto maps = read_file("/proc/self/maps");
  ASSERT_TRUE(maps.has_value());
  EXPECT_GT(maps->size(), 100u);
  // The map was longer than 100 bytes a moment ago, so a limit of 50 is exceeded by what is
  // actually read, whatever size the status gave.
  EXPECT_EQ(read_file("/proc/self/maps", 50).error().code, EFBIG);

  stdfs::create_symlink(d / "big", d / "link");
  // A FIFO would block a plain open until a writer appears; it must be refused at once.
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  // The target is a regular file that was read without trouble above, so ELOOP comes from the link
  // alone.
  EXPECT_EQ(read_file(d / "link").error().code, ELOOP);
  EXPECT_EQ(read_file(d / "fifo").error().code, EINVAL);
#endif
}

TEST(ListDirectoryTest, NamesWithNoFollowStatus) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  write_text(d / "dir" / "f", "abc");
  stdfs::create_directory(d / "dir" / "sub");
  if (links()) stdfs::create_directory_symlink(d / "dir" / "sub", d / "dir" / "link");

  auto entries = list_directory(d / "dir");
  ASSERT_TRUE(entries.has_value());
  // A folder is listed in no promised order. Sorted by name the entries are "f", "link", "sub", so
  // the first and last stay the same without links, and the link, if made, is at index 1.
  std::ranges::sort(*entries, {}, &DirEntry::name);
  ASSERT_EQ(entries->size(), links() ? 3u : 2u);
  EXPECT_EQ(entries->front().name, "f");
  EXPECT_TRUE(entries->front().status.regular);
  EXPECT_EQ(entries->front().status.size, 3u);
  EXPECT_EQ(entries->back().name, "sub");
  EXPECT_TRUE(entries->back().status.is_real_directory());
  EXPECT_FALSE(list_directory(d / "dir" / "f").has_value());

  if (!links()) return;
  EXPECT_EQ((*entries)[1].name, "link");
  EXPECT_TRUE((*entries)[1].status.link);
  // The link leads to a real folder, yet it is not followed even when it is itself the folder to
  // list.
  EXPECT_FALSE(list_directory(d / "dir" / "link").has_value());
}

// A Dir reaches nothing through a link or a file at any folder on the way, with openat2 and
// with the per-component fallback alike; a link at the last component is seen as itself.
TEST(DirTest, ResolvesBelowItsFolderWithoutCrossingALink) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  write_text(d / "root" / "a" / "b" / "file", "inside");
  write_text(d / "outside" / "b" / "file", "outside");
  write_text(d / "root" / "plain", "plain");
  // A regular file stands where a folder is needed; this case requires no links, so the loop over
  // crossing paths has at least one entry on every system.
  std::vector<std::string> crossing{"plain/x"};
  if (links()) {
    stdfs::create_directory_symlink(d / "outside", d / "root" / "link");
    stdfs::create_directory_symlink(d / "outside" / "b", d / "root" / "a" / "deep-link");
    // These cross a link at the first component and at the second. The last one would end on a
    // real folder, giving list and remove_tree something to act on if the link were followed.
    crossing.insert(crossing.end(), {"link/b/file", "a/deep-link/file", "link/b"});
  }
#if defined(KOVRIX_TEST_HOOKS) && !defined(_WIN32)
  const bool both_ways[] = {true, false};
#else
  const bool both_ways[] = {true};
#endif

  for (bool openat2 : both_ways) {
    SCOPED_TRACE(openat2 ? "openat2" : "per component");
#if defined(KOVRIX_TEST_HOOKS) && !defined(_WIN32)
    // The switch is set before the folder is opened, so the whole round, Dir::open included, runs
    // in the chosen way.
    use_openat2(openat2);
#endif
    auto root = Dir::open(d / "root");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->read_file("a/b/file").value(), "inside");
    // Empty and "." components are skipped, so this is the same file as "a/b/file".
    EXPECT_TRUE(root->status("a//./b/file").value().regular);
    if (links()) {
      EXPECT_TRUE(root->status("link").value().link);
    }
    // A missing folder on the way is reported as not found and must not be confused with an unsafe
    // component.
    EXPECT_TRUE(root->status("missing/x").error().not_found());

    for (const std::string& through : crossing) {
      SCOPED_TRACE(through);
      auto status = root->status(through);
      ASSERT_FALSE(status.has_value());
      EXPECT_TRUE(status.error().unsafe_component()) << status.error().text;
      EXPECT_FALSE(root->read_file(through).has_value());
      // The suffix gives a name that does not exist even behind the link, so the refusal cannot
      // come from a name already taken.
      EXPECT_FALSE(root->create_new_file(through + "-new", "x").has_value());
      EXPECT_FALSE(root->remove_tree(through).has_value());
      // The source exists, so the failure has to come from the destination. The file must also
      // survive for the second round and the final checks.
      EXPECT_FALSE(root->rename("a/b/file", through).has_value());
      EXPECT_FALSE(root->list(through).has_value());
    }
    // These are refused for their form, with EINVAL: one starts with "..", one is absolute, and
    // one goes down one folder and then up two.
    for (const char* escaping : {"../outside/b/file", "/etc/hostname", "a/../../outside"}) {
      SCOPED_TRACE(escaping);
      EXPECT_EQ(root->status(escaping).error().code, EINVAL);
    }
    EXPECT_FALSE(root->open_dir("plain").has_value());
    if (links()) {
      // status() accepts a link as the last component because it only describes it; opening it as
      // a folder would cross it, so that is refused here and for the root folder too.
      EXPECT_FALSE(root->open_dir("link").has_value());
      EXPECT_FALSE(Dir::open(d / "root" / "link").has_value());
    }
  }
#if defined(KOVRIX_TEST_HOOKS) && !defined(_WIN32)
  // The last round left the fallback switched on; tests that run later in this process should get
  // openat2 again.
  use_openat2(true);
#endif
  EXPECT_EQ(read_text(d / "outside" / "b" / "file"), "outside");
  EXPECT_EQ(read_text(d / "root" / "a" / "b" / "file"), "inside");
  if (links()) {
    EXPECT_TRUE(stdfs::is_symlink(d / "root" / "link"));
  }
}

// A walk descends by the names entries() gives: a folder opens by its name alone, anything
// else there is refused as unsafe, and a name that is not one entry of this folder never
// reaches the disk.
TEST(DirTest, OpensAChildFolderByItsOwnEntryOnly) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  write_text(d / "root" / "sub" / "inner", "i");
  write_text(d / "root" / "file", "f");
  if (links()) stdfs::create_directory_symlink(d / "root" / "sub", d / "root" / "link");
  auto root = Dir::open(d / "root").value();

  auto entries = root.entries().value();
  std::ranges::sort(entries, {}, &FolderEntry::name);
  ASSERT_EQ(entries.size(), links() ? 3u : 2u);
  // Of "file", "link" and "sub" only "sub" is a real folder. Reading "inner" through the child
  // shows that the right folder was opened, and the other two must fail as unsafe.
  for (const FolderEntry& entry : entries) {
    SCOPED_TRACE(path_text(entry.name));
    auto child = root.open_child(entry.name);
    if (entry.status.is_real_directory()) {
      ASSERT_TRUE(child.has_value()) << child.error().text;
      EXPECT_EQ(child->read_file("inner").value(), "i");
    } else {
      ASSERT_FALSE(child.has_value());
      EXPECT_TRUE(child.error().unsafe_component()) << child.error().text;
    }
  }

  // "sub/inner" does exist, but it is two components, and "." and ".." name folders other than a
  // child. EINVAL keeps such malformed names apart from the unsafe entries above.
  std::vector<stdfs::path> not_one_entry{"", ".", "..", "sub/inner", "/etc"};
#ifdef _WIN32
  // Windows has more ways to leave a single name: the backslash also separates, "C:sub" is
  // relative to a drive's current folder, and a colon after a name selects a stream of it.
  not_one_entry.insert(not_one_entry.end(), {L"sub\\inner", L"C:sub", L"sub:stream"});
#endif
  for (const stdfs::path& name : not_one_entry) {
    SCOPED_TRACE(path_text(name));
    auto child = root.open_child(name);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().code, EINVAL);
  }
}

TEST(DirTest, ChangesAreMadeBelowTheVerifiedParent) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  stdfs::create_directory(d / "root");
  auto root = Dir::open(d / "root").value();
  ASSERT_TRUE(root.create_directory("a").has_value());
  ASSERT_TRUE(root.create_directory("a/b").has_value());
  EXPECT_EQ(root.create_directory("a/b").error().code, EEXIST);
  ASSERT_TRUE(root.create_new_file("a/b/f", "one").has_value());
  EXPECT_EQ(root.create_new_file("a/b/f", "two").error().code, EEXIST);
  ASSERT_TRUE(root.append_to_file("a/log", "x\n").has_value());
  ASSERT_TRUE(root.append_to_file("a/log", "y\n").has_value());
  ASSERT_TRUE(root.rename("a/b/f", "a/g").has_value());
  EXPECT_EQ(read_text(d / "root" / "a" / "g"), "one");
  EXPECT_EQ(read_text(d / "root" / "a" / "log"), "x\ny\n");
  auto listing = root.list("a").value();
  // After the rename "a" holds the folder "b", the moved "g" and "log"; "f" has left "b", which is
  // now empty.
  EXPECT_EQ(listing.size(), 3u);
  // Starts as true so that the check below proves that lock() cleared it.
  bool busy = true;
  // The result is a temporary, so the lock is given up at the end of this statement, before "a" is
  // removed.
  EXPECT_TRUE(root.lock("a/lock", &busy).has_value());
  EXPECT_FALSE(busy);
  EXPECT_TRUE(root.remove_file("a/g").has_value());
  // "b" and "log" are still inside, so the plain removal is refused and the tree removal after it
  // has real work to do.
  EXPECT_EQ(root.remove_empty_directory("a").error().code, ENOTEMPTY);
  EXPECT_TRUE(root.remove_tree("a").has_value());
  EXPECT_TRUE(stdfs::is_empty(d / "root"));
}

}  // namespace
}  // namespace kovrix::platform
