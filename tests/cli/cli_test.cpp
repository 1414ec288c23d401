#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/registry.hpp"
#include "support/paths.hpp"

namespace kovrix {
namespace {

// Runs the installer on a fresh home and data folder.
struct Installer {
  test::TempDir temp;

  test::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), test::installer_exe().string());
    return test::run_process(args, {{"HOME", (temp.path() / "home").string()},
                                    {"XDG_DATA_HOME", (temp.path() / "data").string()}});
  }

  bool untouched() const { return std::filesystem::is_empty(temp.path()); }
};

bool one_line(const std::string& text) {
  return !text.empty() && text.back() == '\n' && std::ranges::count(text, '\n') == 1;
}

TEST(Cli, VersionAndHelp) {
  Installer installer;
  auto version = installer.run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "1.5.0\n");
  EXPECT_EQ(version.err, "");

  auto help = installer.run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: kovrix-codex-plugin-installer invoke NAME [ARGS]"),
            std::string::npos)
      << help.out;
  auto registry = app::build_command_registry();
  for (const auto& command : registry.commands())
    EXPECT_NE(help.out.find("  " + command.name), std::string::npos) << command.name;
  EXPECT_TRUE(installer.untouched());
}

TEST(Cli, RefusedCallsExitWithTwoAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;  // the start of the one-line reason
  };
  const std::vector<Case> cases = {
      {{"invoke", "no_such_command"}, R"(unknown command "no_such_command")"},
      {{"invoke", "no_such_command", "{}"}, R"(unknown command "no_such_command")"},
      {{"invoke", "get_status", "{\"a\":"}, "invalid ARGS: "},
      {{"invoke", "get_status", R"({"a":true,"a":false})"}, "invalid ARGS: "},
      {{"invoke", "get_status", ""}, "invalid ARGS: "},
      {{"invoke"}, "usage: invoke NAME [ARGS]"},
      {{"invoke", "get_status", "{}", "{}"}, "usage: invoke NAME [ARGS]"},
      {{"--bogus"}, "unknown command line"},
      {{"--version", "extra"}, "unknown command line"},
      // Without the second consent the call never reaches the command.
      {{"invoke", "prepare_plugin", R"({"allowModified":true})"}, ""},
      {{"invoke", "prepare_plugin", R"({"allowModified":1,"allowDowngrade":true})"}, ""},
  };
  for (const auto& c : cases) {
    Installer installer;
    auto result = installer.run(c.args);
    std::string shown = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(result.exit_code, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_TRUE(one_line(result.err)) << shown << ": " << result.err;
    EXPECT_TRUE(result.err.starts_with(c.reason)) << result.err;
    EXPECT_TRUE(installer.untouched()) << shown;
  }
}

}  // namespace
}  // namespace kovrix
