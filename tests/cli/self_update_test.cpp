/*
 * Checks the self-update command line through the real executable: a missing, unknown or surplus
 * action ends with exit code 2 and the usage line, and a valid action that fails ends with 1 and
 * one line of JSON on stderr.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/paths.hpp"

namespace kovrix {
namespace {

// Passes no environment of its own to run_process, unlike the runs that need private user folders.
test::ProcessResult installer(std::vector<std::string> args) {
  args.insert(args.begin(), test::installer_exe().string());
  return test::run_process(args);
}

TEST(SelfUpdateCliTest, RefusesAnythingButCheckOrInstall) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"self-update"}, {"self-update", "now"}, {"self-update", "check", "install"}}) {
    SCOPED_TRACE(args.back());
    const auto result = installer(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "usage: self-update check|install\n");
  }
}

// This build carries no updater key: both answer with the updater's error, as invoke does.
TEST(SelfUpdateCliTest, AnErrorIsOneLineOfJsonOnStandardError) {
  for (const char* action : {"check", "install"}) {
    SCOPED_TRACE(action);
    const auto result = installer({"self-update", action});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    auto error = parse_json(result.err);
    ASSERT_TRUE(error.has_value()) << result.err;
    EXPECT_EQ((*error)["code"], "updater_not_configured");
    // The first newline must be the last character. Empty text would also satisfy this, as both
    // sides become npos, but the parse above has ruled it out.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);
  }
}

}  // namespace
}  // namespace kovrix
