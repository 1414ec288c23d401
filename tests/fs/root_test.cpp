/*
 * Runs the operations of Root on real temporary folders: opening, reading, writing, renaming,
 * exchanging and locking entries by a name relative to the root. Most tests plant a file, a folder
 * or a link, make the call, then check both the error and what is left on disk. Two sorts of
 * refusal are kept apart: the error the caller passed in, returned with the path added, and the
 * gate's own unsafe_parent for a link on the way. Failures of the system itself come back as
 * io_error.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include "base/encoding.hpp"
#include "fs/gate.hpp"
#include "support/paths.hpp"

namespace kovrix::fs {
namespace {

namespace stdfs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Its code differs from io_error and unsafe_parent, so an expected "refused" proves that the
// caller's own error came back.
const InstallerError kRefused = make_error("refused", "refused");

// Throws because the ASSERT macros need a function returning void; the test framework reports the
// exception as a failure of the running test.
Root open_root(const stdfs::path& path) {
  auto root = Root::open(path, kRefused);
  if (!root) throw std::runtime_error(root.error().message);
  return std::move(*root);
}

// A folder `elsewhere` outside the root, reachable from inside only through `link` where this
// system makes links.
struct Planted {
  // Must stay the first member: the two paths below are initialised from it, in order of
  // declaration.
  TempDir temp;
  stdfs::path root = temp.path() / "root";
  stdfs::path elsewhere = temp.path() / "elsewhere";
  Planted() {
    stdfs::create_directories(root / "real");
    stdfs::create_directories(elsewhere);
    write_text(elsewhere / "file", "outside");
    if (!test::links_unavailable()) stdfs::create_directory_symlink(elsewhere, root / "link");
    write_text(root / "plain", "a file");
  }
  // `link`-led cases where the link exists.
  std::vector<std::string> with_links(std::vector<std::string> plain,
                                      const std::vector<std::string>& linked) const {
    // Without links the plain cases still run, so a loop over the result is never empty as long as
    // `plain` is not.
    if (!test::links_unavailable()) plain.insert(plain.end(), linked.begin(), linked.end());
    return plain;
  }
};

TEST(RootTest, OpenFolderRefusesALinkOrAFileOnTheWayAndNamesThePath) {
  Planted p;
  const Root root = open_root(p.root);
  EXPECT_TRUE(root.open_folder("real", kRefused).has_value());
  // "plain/sub" fails because a file stands where a folder is needed. The detail is the whole path
  // asked for: for "link/sub" it is root/link/sub, not the link that stopped the walk.
  for (const std::string& rel : p.with_links({"plain", "plain/sub"}, {"link", "link/sub"})) {
    SCOPED_TRACE(rel);
    auto opened = root.open_folder(rel, kRefused);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, "refused");
    EXPECT_EQ(opened.error().details, std::vector<std::string>{path_text(p.root / rel)});
  }
  // A missing folder is not a replaced one, so the caller's error is not used here.
  auto missing = root.open_folder("absent", kRefused);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "io_error");
  EXPECT_EQ(missing.error().details, std::vector<std::string>{path_text(p.root / "absent")});
}

TEST(RootTest, OpenFollowingTakesTheFolderALinkLeadsTo) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  Planted p;
  EXPECT_FALSE(Root::open(p.root / "link", kRefused).has_value());
  auto followed = Root::open_following(p.root / "link");
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  // The path stays the one that was given, while the read below lands in `elsewhere`.
  EXPECT_EQ(followed->path(), p.root / "link");
  EXPECT_EQ(followed->read("file").value(), "outside");
}

TEST(RootTest, WritesNewFilesExecutableOnlyWhenAsked) {
  TempDir temp;
  const Root root = open_root(temp.path());
  ASSERT_TRUE(root.write_new("tool", "#!/bin/sh\n", true).has_value());
  ASSERT_TRUE(root.write_new("data", "x").has_value());
  EXPECT_EQ(read_text(temp.path() / "tool"), "#!/bin/sh\n");
#ifndef _WIN32  // Windows files have no mode bits: whether a file runs is its name's business.
  // The word `struct` is needed, since a function named stat hides the type.
  struct stat tool {
  }, data{};
  ASSERT_EQ(::stat((temp.path() / "tool").c_str(), &tool), 0);
  ASSERT_EQ(::stat((temp.path() / "data").c_str(), &data), 0);
  // Checks the owner's bit alone, because the umask may take the group's and the others' bits
  // away. The plain file must have none of the three.
  EXPECT_NE(tool.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(data.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH), 0u);
#endif
  // Create-new: what stands there is never replaced.
  auto again = root.write_new("data", "y");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().details, std::vector<std::string>{path_text(temp.path() / "data")});
  EXPECT_EQ(read_text(temp.path() / "data"), "x");
}

// A missing entry and a taken name are the system's own errors, worded as the gate words any
// other: io_error with the system's text, naming the path.
TEST(RootTest, RequireAndRenameNewFailWithTheSystemsOwnErrorNamingThePath) {
  Planted p;
  const Root root = open_root(p.root);
  EXPECT_TRUE(root.require("plain").value().regular);
  auto missing = root.require("absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "io_error");
  // Windows adds its own error's number and text to the errno text.
  EXPECT_TRUE(missing.error().message.starts_with(
      io_error(std::generic_category().message(ENOENT)).message))
      << missing.error().message;
  EXPECT_EQ(missing.error().details, std::vector<std::string>{path_text(p.root / "absent")});

  // The refused rename must leave both names alone. The error names the destination, "plain", and
  // "new" keeps its content, which the second rename then moves to "free".
  write_text(p.root / "new", "moved");
  auto taken = root.rename_new("new", "plain");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().code, "io_error");
  EXPECT_EQ(taken.error().details, std::vector<std::string>{path_text(p.root / "plain")});
  EXPECT_EQ(read_text(p.root / "plain"), "a file");
  ASSERT_TRUE(root.rename_new("new", "free").has_value());
  EXPECT_EQ(read_text(p.root / "free"), "moved");
  EXPECT_FALSE(stdfs::exists(p.root / "new"));
}

#ifndef _WIN32  // Windows has no exchange of two names in one step.
TEST(RootTest, ExchangeSwapsTwoFoldersAndRefusesALinkOnTheWay) {
  Planted p;
  stdfs::create_directories(p.root / "other");
  // Each mark holds the name its folder started with, so after the swap the text under a name
  // tells which folder now stands there.
  write_text(p.root / "real/mark", "real");
  write_text(p.root / "other/mark", "other");
  const Root root = open_root(p.root);
  ASSERT_TRUE(root.exchange("real", "other").has_value());
  EXPECT_EQ(read_text(p.root / "real/mark"), "other");
  EXPECT_EQ(read_text(p.root / "other/mark"), "real");

  // "link/file" leads to the file outside the root. Had the exchange followed the link, "outside"
  // and "a file" would have changed places, so both texts are checked below.
  auto through_link = root.exchange("link/file", "plain");
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().code, "unsafe_parent");
  EXPECT_EQ(read_text(p.elsewhere / "file"), "outside");
  EXPECT_EQ(read_text(p.root / "plain"), "a file");
}
#endif

TEST(RootTest, LockIsHeldOnceAndALinkOrFolderInItsPlaceIsRefused) {
  Planted p;
  const Root root = open_root(p.root);
  // Two levels are checked: the outer one says the call did not fail, the inner one that the lock
  // was obtained. `first` stays in scope so that the lock is still held at the second call, made
  // by the same process.
  auto first = root.lock("real/lock", kRefused);
  ASSERT_TRUE(first.has_value() && first->has_value());
  auto second = root.lock("real/lock", kRefused);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());  // busy: nullopt, no error

  if (!test::links_unavailable())
    stdfs::create_symlink(p.elsewhere / "file", p.root / "real/linked.lock");
  // "real" puts a folder where the lock file would be; the link leads to an existing regular file
  // and is refused all the same.
  for (const std::string& rel : p.with_links({"real"}, {"real/linked.lock"})) {
    SCOPED_TRACE(rel);
    auto refused = root.lock(rel, kRefused);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "refused");
    EXPECT_EQ(refused.error().details, std::vector<std::string>{path_text(p.root / rel)});
  }
}

TEST(RootTest, ALockBeyondALinkIsTheGatesOwnRefusal) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  Planted p;
  const Root root = open_root(p.root);
  // Nothing is created beyond the link.
  auto beyond = root.lock("link/lock", kRefused);
  ASSERT_FALSE(beyond.has_value());
  // The caller's error covers the lock entry itself. A link in a folder above it gives
  // unsafe_parent, even though kRefused was passed.
  EXPECT_EQ(beyond.error().code, "unsafe_parent");
  EXPECT_FALSE(stdfs::exists(p.elsewhere / "lock"));
}

#ifndef _WIN32  // FIFOs and mode bits that forbid reading are POSIX's.
TEST(RootTest, AFifoOrAnUnreadableFileIsAnIoErrorNamingThePath) {
  TempDir temp;
  // Nobody writes to this pipe, so a plain blocking open for reading would wait forever; the hash
  // has to fail instead of hanging.
  ASSERT_EQ(::mkfifo((temp.path() / "pipe").c_str(), 0600), 0);
  write_text(temp.path() / "secret", "x");
  stdfs::permissions(temp.path() / "secret", stdfs::perms::none);
  stdfs::create_directories(temp.path() / "closed");
  stdfs::permissions(temp.path() / "closed", stdfs::perms::none);
  const Root root = open_root(temp.path());
  const bool privileged = ::geteuid() == 0;  // root reads what the mode forbids
  // The error of a failed call, or none when it succeeded.
  auto error_of = [](const auto& outcome) -> std::optional<InstallerError> {
    if (outcome) return std::nullopt;
    return outcome.error();
  };
  // hash, read and list return different result types, so each outcome is first reduced to an
  // optional error and all are checked in one loop.
  std::vector<std::pair<std::string, std::optional<InstallerError>>> outcomes;
  outcomes.emplace_back("pipe", error_of(root.hash("pipe")));
  if (!privileged) {
    outcomes.emplace_back("secret", error_of(root.read("secret")));
    outcomes.emplace_back("closed", error_of(root.list("closed")));
  }
  for (const auto& [rel, error] : outcomes) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, "io_error");
    EXPECT_EQ(error->details, std::vector<std::string>{path_text(temp.path() / rel)});
  }
  // Gives the owner access again, since removing a folder recursively means listing it first.
  stdfs::permissions(temp.path() / "closed", stdfs::perms::owner_all);
}
#endif

}  // namespace
}  // namespace kovrix::fs
