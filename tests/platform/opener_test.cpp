// The opener against a handler registered the way desktop applications register: a .desktop
// file and mimeapps.list under private XDG folders (a class in the registry on Windows), so that
// nothing on the machine is launched.
// GIO reads those folders once per process, so each case runs in a fresh child process (this
// test binary started again).
#include "platform/opener.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/encoding.hpp"
#include "platform/programs.hpp"
#include "support/private_desktop.hpp"
#include "support/scoped_env.hpp"

namespace kovrix::platform {
namespace {

namespace stdfs = std::filesystem;

// Started with KOVRIX_TEST_OPEN_URI or KOVRIX_TEST_OPEN_FOLDER, this binary opens it in place
// of running the tests and prints "ok" or "error: " and the failure text.
[[maybe_unused]] const bool kChildRole = [] {
  const auto uri = test::environment_variable("KOVRIX_TEST_OPEN_URI");
  const auto folder = test::environment_variable("KOVRIX_TEST_OPEN_FOLDER");
  if (!uri && !folder) return false;
  // The handler inherits this environment; it must not take the role too.
  const test::ScopedEnv no_uri("KOVRIX_TEST_OPEN_URI", std::nullopt);
  const test::ScopedEnv no_folder("KOVRIX_TEST_OPEN_FOLDER", std::nullopt);
  OpenResult result = uri ? open_uri(*uri) : open_folder(path_from_text(*folder));
  std::printf("%s", result ? "ok" : ("error: " + result.error()).c_str());
  std::exit(0);
}();

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_.register_handler("x-scheme-handler/kovrixtest");
#ifndef _WIN32
    desktop_.register_handler("inode/directory");
#endif
  }

  test::ProcessResult open_in_child(const char* variable, const std::string& value) {
    auto env = desktop_.environment();
    env[variable] = value;
    return test::run_process({path_text(running_executable().value())}, env);
  }

  test::PrivateDesktop desktop_;
};

TEST_F(OpenerTest, TheSchemeHandlerReceivesExactlyTheUri) {
  const std::string uri =
      "kovrixtest://plugins/kovrix?marketplacePath=C%3A%5CUsers%5CAnn%20Lee%5Ca%2Bb.json";
  auto result = open_in_child("KOVRIX_TEST_OPEN_URI", uri);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "ok") << result.err;
  EXPECT_EQ(desktop_.received(), uri);
}

#ifndef _WIN32  // the file manager: wine opens a folder in its own, which no user class replaces
TEST_F(OpenerTest, AFolderGoesToTheFileManager) {
  const stdfs::path folder = desktop_.root() / "a b";
  stdfs::create_directory(folder);
  auto result = open_in_child("KOVRIX_TEST_OPEN_FOLDER", folder.string());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "ok") << result.err;
  // The folder travels as a file:// URI; GIO hands a local one to the handler as its path.
  EXPECT_EQ(desktop_.received(), folder.string());
}
#endif

TEST_F(OpenerTest, WithoutAHandlerTheSystemTextComesBack) {
  auto result = open_in_child("KOVRIX_TEST_OPEN_URI", "kovrixnohandler://x");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_TRUE(result.out.starts_with("error: ")) << result.out;
  EXPECT_GT(result.out.size(), std::string("error: ").size());
  EXPECT_FALSE(desktop_.handler_ran());

  result = open_in_child("KOVRIX_TEST_OPEN_FOLDER", "relative/folder");
  ASSERT_TRUE(result.out.starts_with("error: ")) << result.out;
  EXPECT_GT(result.out.size(), std::string("error: ").size());
}

}  // namespace
}  // namespace kovrix::platform
