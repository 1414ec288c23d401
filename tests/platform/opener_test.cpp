// The opener against a handler registered the way desktop applications register: a .desktop
// file and mimeapps.list under private XDG folders, so that nothing on the machine is launched.
// GIO reads those folders once per process, so each case runs in a fresh child process (this
// test binary started again).
#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/paths.hpp"

namespace kovrix::platform {
namespace {

namespace stdfs = std::filesystem;

// Started with KOVRIX_TEST_OPEN_URI or KOVRIX_TEST_OPEN_FOLDER, this binary opens it in place
// of running the tests and prints "ok" or "error: " and the failure text.
[[maybe_unused]] const bool kChildRole = [] {
  const char* uri = std::getenv("KOVRIX_TEST_OPEN_URI");
  const char* folder = std::getenv("KOVRIX_TEST_OPEN_FOLDER");
  if (uri == nullptr && folder == nullptr) return false;
  OpenResult result = uri != nullptr ? open_uri(uri) : open_folder(folder);
  std::printf("%s", result ? "ok" : ("error: " + result.error()).c_str());
  std::exit(0);
}();

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const stdfs::path& d = tmp_.path();
    const stdfs::path handler = d / "handler.sh";
    // Writes what it received to a temporary name first, so a partial file is never seen.
    test::write_text(handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + received_.string() +
                                  ".part'\nmv '" + received_.string() + ".part' '" +
                                  received_.string() + "'\n");
    stdfs::permissions(handler, stdfs::perms::owner_all);
    test::write_text(
        d / "data" / "applications" / "kovrix-test-handler.desktop",
        "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler.string() +
            " %u\nMimeType=x-scheme-handler/kovrixtest;inode/directory;\n"
            "NoDisplay=true\n");
    test::write_text(d / "config" / "mimeapps.list",
                     "[Default Applications]\n"
                     "x-scheme-handler/kovrixtest=kovrix-test-handler.desktop\n"
                     "inode/directory=kovrix-test-handler.desktop\n");
    stdfs::create_directories(d / "empty");
  }

  test::ProcessResult open_in_child(const char* variable, const std::string& value) {
    const stdfs::path& d = tmp_.path();
    return test::run_process(
        {"/proc/self/exe"}, {{variable, value},
                             {"HOME", d.string()},
                             {"XDG_DATA_HOME", (d / "data").string()},
                             {"XDG_CONFIG_HOME", (d / "config").string()},
                             {"XDG_DATA_DIRS", (d / "empty").string()},
                             {"XDG_CONFIG_DIRS", (d / "empty").string()},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (d / "no-bus").string()}});
  }

  // The handler runs detached from the child; wait (bounded) for what it wrote.
  std::string received() {
    for (int i = 0; i < 600 && !stdfs::exists(received_); ++i) usleep(50000);
    return stdfs::exists(received_) ? test::read_text(received_) : "<handler never ran>";
  }

  test::TempDir tmp_;
  const stdfs::path received_ = tmp_.path() / "received";
};

TEST_F(OpenerTest, TheSchemeHandlerReceivesExactlyTheUri) {
  const std::string uri =
      "kovrixtest://plugins/kovrix?marketplacePath=C%3A%5CUsers%5CAnn%20Lee%5Ca%2Bb.json";
  auto result = open_in_child("KOVRIX_TEST_OPEN_URI", uri);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "ok") << result.err;
  EXPECT_EQ(received(), uri);
}

TEST_F(OpenerTest, AFolderGoesToTheFileManager) {
  const stdfs::path folder = tmp_.path() / "a b";
  stdfs::create_directory(folder);
  auto result = open_in_child("KOVRIX_TEST_OPEN_FOLDER", folder.string());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "ok") << result.err;
  // The folder travels as a file:// URI; GIO hands a local one to the handler as its path.
  EXPECT_EQ(received(), folder.string());
}

TEST_F(OpenerTest, WithoutAHandlerTheSystemTextComesBack) {
  auto result = open_in_child("KOVRIX_TEST_OPEN_URI", "kovrixnohandler://x");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_TRUE(result.out.starts_with("error: ")) << result.out;
  EXPECT_GT(result.out.size(), std::string("error: ").size());
  EXPECT_FALSE(stdfs::exists(received_));

  result = open_in_child("KOVRIX_TEST_OPEN_FOLDER", "relative/folder");
  ASSERT_TRUE(result.out.starts_with("error: ")) << result.out;
  EXPECT_GT(result.out.size(), std::string("error: ").size());
}

}  // namespace
}  // namespace kovrix::platform
