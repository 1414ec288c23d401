// The Windows link rules: what the backend makes of the attributes and reparse tags Windows
// reports, and what it reports for real entries (wine cannot make reparse points, so links are
// checked by their attributes and tags).
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/files.hpp"
#include "support/paths.hpp"

namespace kovrix::platform {
namespace {

// Only a name surrogate (a symbolic link, a junction) is a link; a reparse point with any other
// tag (a cloud-file placeholder in a synced profile folder, a deduplicated file) is the file or
// folder its attributes say. Tags are read only with the reparse-point attribute.
TEST(WindowsStatusTest, OnlyANameSurrogateIsALinkAndNeitherFolderNorFile) {
  constexpr DWORD kCloud = 0x9000001A;  // IO_REPARSE_TAG_CLOUD_1
  constexpr DWORD kDedup = 0x80000013;  // IO_REPARSE_TAG_DEDUP
  constexpr DWORD kUnknownSurrogate = 0xA0001234;
  struct Case {
    const char* name;
    DWORD attributes;
    DWORD tag;
    bool directory, link, regular;
  };
  const DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
  const Case cases[] = {
      {"file", FILE_ATTRIBUTE_ARCHIVE, 0, false, false, true},
      {"read-only hidden file", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0, false, false,
       true},
      {"folder", FILE_ATTRIBUTE_DIRECTORY, 0, true, false, false},
      {"a surrogate's tag without the reparse-point attribute", FILE_ATTRIBUTE_DIRECTORY,
       IO_REPARSE_TAG_MOUNT_POINT, true, false, false},
      {"junction", FILE_ATTRIBUTE_DIRECTORY | reparse, IO_REPARSE_TAG_MOUNT_POINT, false, true,
       false},
      {"folder link", FILE_ATTRIBUTE_DIRECTORY | reparse, IO_REPARSE_TAG_SYMLINK, false, true,
       false},
      {"file link", FILE_ATTRIBUTE_ARCHIVE | reparse, IO_REPARSE_TAG_SYMLINK, false, true, false},
      {"a name surrogate of a kind not known here", FILE_ATTRIBUTE_ARCHIVE | reparse,
       kUnknownSurrogate, false, true, false},
      {"cloud placeholder file", FILE_ATTRIBUTE_ARCHIVE | reparse | FILE_ATTRIBUTE_OFFLINE, kCloud,
       false, false, true},
      {"cloud placeholder folder", FILE_ATTRIBUTE_DIRECTORY | reparse, kCloud, true, false, false},
      {"deduplicated file", FILE_ATTRIBUTE_ARCHIVE | reparse, kDedup, false, false, true},
      {"device", FILE_ATTRIBUTE_DEVICE, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryStatus status = status_from_attributes(c.attributes, c.tag, 42);
    EXPECT_EQ(status.directory, c.directory);
    EXPECT_EQ(status.link, c.link);
    EXPECT_EQ(status.regular, c.regular);
    EXPECT_EQ(status.size, c.regular ? 42u : 0u);
    EXPECT_EQ(status.is_real_directory(), c.directory);
    EXPECT_EQ(status.is_link_or_directory(), c.directory || c.link);
  }
}

TEST(WindowsStatusTest, RealEntriesAndTheGateOnThem) {
  test::TempDir tmp;
  test::write_text(tmp.path() / "a" / "file.txt", "abc");
  auto file = entry_status(tmp.path() / "a" / "file.txt");
  ASSERT_TRUE(file.has_value()) << file.error().text;
  EXPECT_TRUE(file->regular);
  EXPECT_EQ(file->size, 3u);
  auto folder = entry_status(tmp.path() / "a");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_real_directory());

  auto root = Dir::open(tmp.path());
  ASSERT_TRUE(root.has_value()) << root.error().text;
  EXPECT_EQ(root->read_file("a/file.txt").value_or(""), "abc");
  // A file where a folder is expected is an unsafe component; names Windows would read more
  // into (a stream, a second separator) are refused.
  EXPECT_TRUE(root->status("a/file.txt/x").error().unsafe_component());
  for (const char* name : {"a/file.txt:stream", "a\\file.txt", "../x", "/abs"})
    EXPECT_EQ(root->read_file(name).error().code, EINVAL) << name;
  ASSERT_TRUE(root->create_new_file("a/new.txt", "x").has_value());
  EXPECT_EQ(root->create_new_file("a/new.txt", "y").error().code, EEXIST);
  ASSERT_TRUE(root->rename("a/new.txt", "b.txt").has_value());
  EXPECT_EQ(root->read_file("b.txt").value_or(""), "x");
  {
    bool busy = false;
    auto lock = root->lock("a/lock", &busy);
    ASSERT_TRUE(lock.has_value()) << lock.error().text;
    auto second = root->lock("a/lock", &busy);
    EXPECT_FALSE(second.has_value());
    EXPECT_TRUE(busy);
  }
  // Windows removes a folder only once no file in it is open any more.
  ASSERT_TRUE(root->remove_tree("a").has_value());
  EXPECT_TRUE(root->status("a").error().not_found());
}

}  // namespace
}  // namespace kovrix::platform

#endif
