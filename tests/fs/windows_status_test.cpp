// The Windows link rules: what the backend makes of the attributes Windows reports, and what it
// reports for real entries (wine cannot make reparse points, so links are checked by their
// attributes).
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/files.hpp"
#include "support/paths.hpp"

namespace kovrix::platform {
namespace {

TEST(WindowsStatusTest, EveryReparsePointIsALinkAndNeitherFolderNorFile) {
  struct Case {
    const char* name;
    DWORD attributes;
    bool directory, link, regular;
  };
  const Case cases[] = {
      {"file", FILE_ATTRIBUTE_ARCHIVE, false, false, true},
      {"read-only hidden file", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, false, false,
       true},
      {"folder", FILE_ATTRIBUTE_DIRECTORY, true, false, false},
      {"junction or folder link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false,
       true, false},
      {"file link or other tag", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, false, true,
       false},
      {"device", FILE_ATTRIBUTE_DEVICE, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryStatus status = status_from_attributes(c.attributes, 42);
    EXPECT_EQ(status.directory, c.directory);
    EXPECT_EQ(status.link, c.link);
    EXPECT_EQ(status.regular, c.regular);
    EXPECT_EQ(status.size, c.regular ? 42u : 0u);
    EXPECT_FALSE(status.is_real_directory() && status.link);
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
