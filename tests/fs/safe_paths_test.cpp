/*
 * Checks the way from a relative name in text to folders and files on disk: which names are
 * accepted, how missing folders are made, how a new file is written and how a file is hashed. The
 * folder tests go through two helpers that open the target's root first and make the folders
 * second, so a bad root is reported before anything below it is looked at. Refusals are mostly
 * compared by code, exact message and details. Listings and contents taken afterwards show that a
 * refused call changed nothing, inside the root or beyond a link.
 */
#include "fs/safe_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "fs/gate.hpp"
#include "support/new_files.hpp"
#include "support/paths.hpp"

namespace kovrix::fs {
namespace {

namespace stdfs = std::filesystem;
using test::hash_file;
using test::read_text;
using test::TempDir;
using test::write_new_file;
using test::write_text;

// Every entry below `root`, as "name/" for folders, "name@" for links and "name" for files.
std::vector<std::string> listing(const stdfs::path& root) {
  std::vector<std::string> names;
  // A missing root gives an empty listing instead of an exception from the iterator.
  if (!stdfs::exists(stdfs::symlink_status(root))) return names;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    // Forward slashes on every system, so the expected names need no variant for Windows.
    std::string name = entry.path().lexically_relative(root).generic_string();
    // Links are asked about first, because is_directory follows a link and would mark a link to a
    // folder with "/". The iterator does not descend into such links by default.
    if (entry.is_symlink())
      name += "@";
    else if (entry.is_directory())
      name += "/";
    names.push_back(name);
  }
  // The order in which a folder is iterated is unspecified; sorting makes two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// An OS failure names its path in `details`; the fixed refusals have none.
void expect_error(const InstallerError& error, const std::string& code, const std::string& message,
                  const std::vector<std::string>& details = {}) {
  EXPECT_EQ(error.code, code);
  EXPECT_EQ(error.message, message);
  // With the default argument this demands that there are no details at all, so a refusal that
  // starts to carry a path fails here.
  EXPECT_EQ(error.details, details);
}

// A target's root opened as an operation opens it, then one of its folders made.
Result<void> ensure_safe_directory(const stdfs::path& root, std::string_view rel) {
  auto opened = Root::open_target(root);
  // The two result types differ in their value, so the error is wrapped anew; the root's refusal
  // passes through unchanged.
  if (!opened) return std::unexpected(opened.error());
  return opened->ensure_directory(rel);
}

// The same for the folder of a file.
Result<void> ensure_safe_parent(const stdfs::path& root, std::string_view rel) {
  auto opened = Root::open_target(root);
  if (!opened) return std::unexpected(opened.error());
  return opened->ensure_parent(rel);
}

TEST(ResolveRelativePathTest, AcceptsPlainNamesAndJoinsTheTextUnchanged) {
  const stdfs::path root = "/data/marketplace";
  // These sit close to the refused names below. "a/..b" is a name that begins with dots, not a
  // step upwards, and "x/yC:" has a colon after two letters, so it does not look like a drive. A
  // "." is accepted after the first component.
  for (const char* rel : {"plugins/kovrix/.mcp.json", "a/b.txt", "a//b.txt", "a/./b.txt", "a/",
                          "a/./b", "a//b", ".hidden", "a/..b", "x/yC:", "Каталог/файл.md"}) {
    SCOPED_TRACE(rel);
    auto joined = resolve_relative_path(root, rel);
    ASSERT_TRUE(joined.has_value()) << joined.error().message;
#ifdef _WIN32
    // Windows puts its own separator between root and name but leaves the slashes inside the name
    // alone.
    EXPECT_EQ(joined->native(), L"/data/marketplace\\" + path_from_text(rel).native());
#else
    // Compares the native text because comparing paths would be too lenient: "a//b" and "a/b" are
    // equal as paths, and a join that tidied the name would pass.
    EXPECT_EQ(joined->native(), "/data/marketplace/" + std::string(rel));
#endif
  }
}

TEST(ResolveRelativePathTest, RefusesEveryPathThatIsNotAPlainRelativeName) {
  // The length has to be given: without it the string would end at the NUL and the case would be
  // "a", an acceptable name.
  const std::string nul_inside("a\0b", 3);
  // Drive letters and backslashes are refused on every system, not just on Windows, and a drive
  // letter also in a later component such as "notes/C:x". A leading "." is refused, although
  // "a/./b" is accepted above.
  for (const std::string& rel :
       {std::string(""), std::string(".."), std::string("a/../b"), std::string("a/.."),
        std::string("../a"), std::string("./a"), std::string("."), std::string("/a"),
        std::string("//server/share/a"), std::string("C:a"), std::string("c:/x"),
        std::string("notes/C:x"), std::string("a/z:/b"), std::string("a\\b"), std::string("\\a"),
        nul_inside}) {
    SCOPED_TRACE(rel);
    auto joined = resolve_relative_path("/data/marketplace", rel);
    ASSERT_FALSE(joined.has_value());
    // The name is repeated in the message as it was given, including the one with a NUL inside.
    expect_error(joined.error(), "unsafe_path", "Небезопасный относительный путь: " + rel);
  }
}

TEST(SlashRelativePathTest, JoinsComponentsWithSlashAndRepairsInvalidText) {
  EXPECT_EQ(slash_relative_path(stdfs::path("plugins") / "kovrix" / ".mcp.json"),
            "plugins/kovrix/.mcp.json");
  // Here the doubled and the trailing slash disappear, unlike in resolve_relative_path, which
  // keeps the text.
  EXPECT_EQ(slash_relative_path(stdfs::path("a//b/")), "a/b");
#ifndef _WIN32
  // Windows names are UTF-16; the encoding tests cover the unpaired surrogate there.
#ifndef _WIN32
  // Windows names are UTF-16; the encoding tests cover the unpaired surrogate there.
  EXPECT_EQ(slash_relative_path(stdfs::path("bad\xff/name")), "bad\xEF\xBF\xBD/name");
#endif
#endif
}

TEST(EnsureDirectoryTest, CreatesTheChainAndRefusesALinkOrFile) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  ASSERT_TRUE(ensure_directory(d / "a" / "b" / "c").has_value());
  EXPECT_TRUE(stdfs::is_directory(d / "a" / "b" / "c"));
  // A folder that already exists is a success, so the call can be repeated.
  EXPECT_TRUE(ensure_directory(d / "a" / "b").has_value());
  write_text(d / "file", "x");
  // A file in the way gives the system's error, whereas the link below gets the fixed refusal,
  // even though it leads to a real folder.
  EXPECT_EQ(ensure_directory(d / "file").error().code, "io_error");

  KOVRIX_SKIP_WITHOUT_LINKS();
  stdfs::create_directory(d / "real");
  stdfs::create_directory_symlink(d / "real", d / "link");
  expect_error(ensure_directory(d / "link").error(), "unsafe_directory",
               "Служебный каталог заменён ссылкой или файлом.");
}

TEST(EnsureTargetRootTest, CreatesAMissingRootAndRefusesAnythingButARealFolder) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  // Both "app" and "marketplace" are missing here. The second opening below finds them in place
  // and succeeds as well.
  ASSERT_TRUE(Root::open_target(d / "app" / "marketplace").has_value());
  EXPECT_TRUE(stdfs::is_directory(d / "app" / "marketplace"));
  EXPECT_TRUE(Root::open_target(d / "app" / "marketplace").has_value());

  write_text(d / "file-root", "x");
  const char* const kReplaced =
      "Каталог marketplace заменён ссылкой или файлом. Операция остановлена.";
  expect_error(Root::open_target(d / "file-root").error(), "unsafe_marketplace_root", kReplaced);
  // A failure other than "not found" is reported, not answered by creating folders.
  auto below_file = Root::open_target(d / "file-root" / "below");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_TRUE(stdfs::is_regular_file(d / "file-root"));
#ifdef _WIN32
  // Windows calls a path below a file missing; making it then fails on the file.
  EXPECT_EQ(below_file.error().code, "io_error");
#else
  expect_error(below_file.error(), "io_error", "Ошибка работы с файлами: Not a directory",
               {path_text(d / "file-root" / "below")});
#endif

  KOVRIX_SKIP_WITHOUT_LINKS();
  stdfs::create_directory(d / "elsewhere");
  stdfs::create_directory_symlink(d / "elsewhere", d / "linked-root");
  // A check that followed this link would find nothing and take the root for missing. It must be
  // refused like the working link, and "nowhere" must not come into being.
  stdfs::create_symlink(d / "nowhere", d / "dangling-root");
  for (const char* name : {"linked-root", "dangling-root"}) {
    SCOPED_TRACE(name);
    expect_error(Root::open_target(d / name).error(), "unsafe_marketplace_root", kReplaced);
  }
  EXPECT_FALSE(stdfs::exists(d / "nowhere"));
}

TEST(EnsureSafeDirectoryTest, CreatesTheMissingLevelsOneAtATime) {
  TempDir tmp;
  const stdfs::path root = tmp.path() / "root";
  // Starts with "a" in place, so the walk has to pass an existing level before it makes the two
  // missing ones.
  stdfs::create_directories(root / "a");
  auto made = ensure_safe_directory(root, "a/b/c");
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(listing(root), (std::vector<std::string>{"a/", "a/b/", "a/b/c/"}));

  // Empty and "." components are passed over, as a path parser does.
  made = ensure_safe_directory(root, "a//b/./d/");
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(listing(root), (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/b/d/"}));

  expect_error(ensure_safe_directory(root, "a/../x").error(), "unsafe_path",
               "Небезопасный относительный путь: a/../x");
}

// Plants a link, a dangling link or a file at each level of a/b/c in turn. The link points at
// a real folder outside the root, which must stay empty.
TEST(EnsureSafeDirectoryTest, StopsAtALinkOrFileOnAnyLevelAndCreatesNothingBeneathIt) {
  const char* levels[] = {"a", "a/b", "a/b/c"};
  for (int level = 0; level < 3; ++level) {
    for (const char* kind : {"link", "dangling", "file"}) {
      SCOPED_TRACE(std::string(levels[level]) + " " + kind);
      // Moves on to the next kind instead of skipping the test, so the file cases still run where
      // links cannot be made.
      if (std::string(kind) != "file" && kovrix::test::links_unavailable()) continue;
      TempDir tmp;
      const stdfs::path root = tmp.path() / "root";
      const stdfs::path outside = tmp.path() / "outside";
      stdfs::create_directories(outside);
      // Builds the chain up to just above the planted entry: for level 2 that is a/b, and a/b/c is
      // then planted. Level 0 has nothing above it, so the next line makes the bare root.
      if (level > 0) stdfs::create_directories(root / levels[level - 1]);
      stdfs::create_directories(root);
      const stdfs::path planted = root / levels[level];
      if (std::string(kind) == "link")
        stdfs::create_directory_symlink(outside, planted);
      else if (std::string(kind) == "dangling")
        stdfs::create_directory_symlink(outside / "missing", planted);
      else
        write_text(planted, "file");
      // Taken after planting, so any difference later is the work of the call under test.
      const auto before = listing(root);

      auto made = ensure_safe_directory(root, "a/b/c");
      ASSERT_FALSE(made.has_value());
      // The message names the whole folder asked for, a/b/c, even when the obstacle is at "a".
      expect_error(made.error(), "unsafe_directory", "Каталог заменён ссылкой или файлом: a/b/c");
      EXPECT_EQ(listing(root), before);
      // For the dangling kind this also shows that the link's target, outside/missing, was not
      // created.
      EXPECT_TRUE(stdfs::is_empty(outside));
    }
  }
}

TEST(EnsureSafeDirectoryTest, ChecksTheRootFirst) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  TempDir tmp;
  stdfs::create_directory(tmp.path() / "real");
  stdfs::create_directory_symlink(tmp.path() / "real", tmp.path() / "root");
  // "a" is a harmless name, so the refusal can only concern the root; the empty folder behind the
  // link shows that "a" was not made through it.
  expect_error(ensure_safe_directory(tmp.path() / "root", "a").error(), "unsafe_marketplace_root",
               "Каталог marketplace заменён ссылкой или файлом. Операция остановлена.");
  EXPECT_TRUE(stdfs::is_empty(tmp.path() / "real"));
}

TEST(EnsureSafeParentTest, AFileInTheRootOnlyChecksTheRoot) {
  TempDir tmp;
  const stdfs::path root = tmp.path() / "root";
  // The name has no folder part, so the root is created and nothing below it, not even the file.
  auto joined = ensure_safe_parent(root, "x.json");
  ASSERT_TRUE(joined.has_value());
  EXPECT_TRUE(stdfs::is_directory(root));
  EXPECT_TRUE(stdfs::is_empty(root));
  // A trailing slash names a folder in the root: still only the root is checked.
  EXPECT_TRUE(ensure_safe_parent(root, "sub/").has_value());
  EXPECT_TRUE(stdfs::is_empty(root));

  // The root's own error comes back unchanged.
  KOVRIX_SKIP_WITHOUT_LINKS();
  stdfs::create_directory(tmp.path() / "real");
  stdfs::create_directory_symlink(tmp.path() / "real", tmp.path() / "linked");
  expect_error(ensure_safe_parent(tmp.path() / "linked", "x.json").error(),
               "unsafe_marketplace_root",
               "Каталог marketplace заменён ссылкой или файлом. Операция остановлена.");
}

TEST(EnsureSafeParentTest, CreatesTheParentFoldersButNotTheFile) {
  TempDir tmp;
  const stdfs::path root = tmp.path() / "root";
  auto joined = ensure_safe_parent(root, "plugins/kovrix/.mcp.json");
  ASSERT_TRUE(joined.has_value()) << joined.error().message;
  // The last component is left out: creating .mcp.json is up to whoever writes it.
  EXPECT_EQ(listing(root), (std::vector<std::string>{"plugins/", "plugins/kovrix/"}));
}

// A folder failure is wrapped: the code becomes unsafe_parent, the message names the file, and the
// folder's message moves into the details. Errors of the root and of the name itself are not
// wrapped.
TEST(EnsureSafeParentTest, AnyFolderFailureBelowTheRootIsReportedForTheFile) {
  TempDir tmp;
  const stdfs::path root = tmp.path() / "root";
  const stdfs::path outside = tmp.path() / "outside";
  stdfs::create_directories(root / "a");
  stdfs::create_directories(outside);
  write_text(root / "f", "file");
  // The folder's own failure is the detail.
  expect_error(ensure_safe_parent(root, "f/x.json").error(), "unsafe_parent",
               "Родительский путь небезопасен: f/x.json",
               {"Каталог заменён ссылкой или файлом: f"});
  expect_error(ensure_safe_parent(root, "../x.json").error(), "unsafe_path",
               "Небезопасный относительный путь: ../x.json");

  KOVRIX_SKIP_WITHOUT_LINKS();
  stdfs::create_directory_symlink(outside, root / "a" / "b");
  // The link is a/b, but the detail names a/b/c, the full parent folder of the file.
  expect_error(ensure_safe_parent(root, "a/b/c/x.json").error(), "unsafe_parent",
               "Родительский путь небезопасен: a/b/c/x.json",
               {"Каталог заменён ссылкой или файлом: a/b/c"});
  EXPECT_TRUE(stdfs::is_empty(outside));
}

TEST(WriteNewFileTest, WritesANewFileCreatingItsFolder) {
  TempDir tmp;
  const stdfs::path path = tmp.path() / "staging" / "deep" / "file.bin";
  // Nine bytes: a NUL, a 1, a space, "bytes" and a newline. The explicit length keeps the leading
  // NUL from making an empty string, and the space ends the hex escape, which would otherwise take
  // in the "b".
  const std::string bytes("\x00\x01 bytes\n", 9);
  ASSERT_TRUE(write_new_file(path, bytes).has_value());
  EXPECT_EQ(read_text(path), bytes);
}

TEST(WriteNewFileTest, RefusesAnExistingEntryAndLeavesItUntouched) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  write_text(d / "existing.json", "{\"user\":true}");
  write_text(d / "outside.txt", "outside");
  stdfs::create_directory(d / "folder.json");
  std::vector<std::string> names{"existing.json", "folder.json"};
  if (!kovrix::test::links_unavailable()) {
    // Opening through this link for writing would overwrite outside.txt, so that file's text is
    // checked at the end too.
    stdfs::create_symlink(d / "outside.txt", d / "link.json");
    names.push_back("link.json");
  }
#ifdef _WIN32
  const std::string exists = "Ошибка работы с файлами: File exists (Windows error 183)";
#else
  const std::string exists = "Ошибка работы с файлами: File exists";
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A file, a folder and a link all give the same error, which names the entry that was to be
    // written.
    expect_error(write_new_file(d / name, "replacement").error(), "io_error", exists,
                 {path_text(d / name)});
  }
  EXPECT_EQ(read_text(d / "existing.json"), "{\"user\":true}");
  EXPECT_EQ(read_text(d / "outside.txt"), "outside");
  EXPECT_TRUE(stdfs::is_empty(d / "folder.json"));
}

TEST(WriteNewFileTest, RefusesAParentThatIsALink) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  stdfs::create_directory(d / "folder");
  stdfs::create_directory_symlink(d / "folder", d / "linked-parent");
  // The file's folder is held to the same rule as in ensure_directory: a link is refused although
  // it leads to a real folder.
  expect_error(write_new_file(d / "linked-parent" / "x", "x").error(), "unsafe_directory",
               "Служебный каталог заменён ссылкой или файлом.");
  EXPECT_TRUE(stdfs::is_empty(d / "folder"));
}

TEST(HashFileTest, DigestAndSizeAcrossChunkBoundaries) {
  TempDir tmp;
  // Covers an empty file, a single byte, one byte either side of 65536, exactly 65536, and 196615
  // bytes, which is three full chunks and a tail of 7.
  for (std::size_t size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 7}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // Keeps the low byte of each value: 7, 138, 13 and so on. As 131 is odd, any 256 bytes in a
    // row hold every byte value, so a read that stopped at a NUL or converted line ends would
    // change the digest.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    const stdfs::path path = tmp.path() / ("f" + std::to_string(size));
    write_text(path, bytes);
    auto digest = hash_file(path);
    ASSERT_TRUE(digest.has_value());
    // The expected digest is taken over the whole buffer in memory, independently of how the file
    // is read.
    EXPECT_EQ(digest->sha256, sha256_hex(bytes));
    EXPECT_EQ(digest->size, size);
  }
  // The SHA-256 of empty input as a constant, because the comparison above would not notice a
  // mistake shared by both sides.
  EXPECT_EQ(hash_file(tmp.path() / "f0")->sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashFileTest, HashesOnlyARegularFileItself) {
  TempDir tmp;
  const stdfs::path& d = tmp.path();
  write_text(d / "file", "content");
  stdfs::create_directory(d / "dir");
  std::vector<const char*> names = {"dir", "missing"};
  if (!kovrix::test::links_unavailable()) {
    // The link leads to a file that could be hashed, so an error here means that the link itself
    // was judged.
    stdfs::create_symlink(d / "file", d / "link");
    names.push_back("link");
  }
#ifndef _WIN32
  // With no writer, an ordinary open for reading would block on the pipe and the test would hang.
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  names.push_back("fifo");
#endif
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto digest = hash_file(d / name);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().code, "io_error");
  }
}

}  // namespace
}  // namespace kovrix::fs
