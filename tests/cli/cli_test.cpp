/*
 * Runs the installer executable as a child process and checks what a caller can see: exit code,
 * stdout, stderr and the folders left behind. Each test makes its own Installer, whose temporary
 * folder stands in for the user's home and data folders, so the runs of one test share state and
 * tests do not. The cases pin three exit codes: 0 with the answer on stdout, 1 with a JSON error
 * on stderr when a command fails, and 2 with a plain reason on stderr when the call itself is
 * refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/registry.hpp"
#include "base/json.hpp"
#include "config.hpp"
#include "support/paths.hpp"

namespace kovrix {
namespace {

// Runs the installer on a fresh home and data folder.
struct Installer {
  test::TempDir temp;

  // Takes args by value because the executable's path is put in front of them. Both user folders
  // lie inside temp, so a second run on the same object meets whatever the first one left.
  test::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), test::installer_exe().string());
    return test::run_process(args,
                             test::user_folders_env(temp.path() / "home", temp.path() / "data"));
  }

  std::filesystem::path data() const { return temp.path() / "data"; }
  // Looks at the parent of both folders, so a run that merely created an empty home or data folder
  // counts as a change too.
  bool untouched() const { return std::filesystem::is_empty(temp.path()); }
};

// With a newline at the end and only one in the text, nothing can follow the first line: "a\n"
// passes, while "", "a" and "a\nb\n" do not.
bool one_line(const std::string& text) {
  return !text.empty() && text.back() == '\n' && std::ranges::count(text, '\n') == 1;
}

TEST(CliTest, VersionAndHelp) {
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
  // The registry is built in this process and compared with the child's help text, so a command
  // that is registered but missing from the help fails here under its own name.
  for (const auto& command : registry.commands())
    EXPECT_NE(help.out.find("  " + command.name()), std::string::npos) << command.name();
  EXPECT_TRUE(installer.untouched());
}

TEST(CliTest, RefusedCallsExitWithTwoAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;  // the start of the one-line reason
  };
  // The broken ARGS cover cut-off JSON, a repeated key and an empty string, which is not taken as
  // ARGS left out. An unknown name is refused alike with and without ARGS.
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
      {{"invoke", "prepare_plugin", R"({"allowModified":true})"},
       R"("prepare_plugin" requires the argument "allowDowngrade")"},
      {{"invoke", "prepare_plugin", R"({"allowModified":1,"allowDowngrade":true})"},
       R"(the argument "allowModified" of "prepare_plugin" must be a boolean)"},
  };
  for (const auto& c : cases) {
    // A new Installer for each case keeps a folder written by one case from being blamed on the
    // next.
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

// Keeps the order in which the object yields its keys, so comparing with a list checks order as
// well as names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(CliTest, PayloadIsOneLineOnStdout) {
  Installer installer;
  auto result = installer.run({"invoke", "get_status"});
  // The checks that later steps rest on are ASSERTs: without a parsed object the lookups below
  // would have nothing to read.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(one_line(result.out)) << result.out;
  auto status = parse_json(result.out);
  ASSERT_TRUE(status.has_value()) << result.out;
  EXPECT_EQ(
      keys_of(*status),
      (std::vector<std::string>{"appVersion", "embeddedPluginVersion", "installedPluginVersion",
                                "bundleOrigin", "sourceCommit", "pluginBundleSha256",
                                "marketplacePath", "phase", "files", "unknownFiles", "canOpenCodex",
                                "needsRepair", "updateRequired", "downgradeDetected"}));
  EXPECT_EQ((*status)["appVersion"], "1.5.0");
  EXPECT_EQ((*status)["phase"], "not_prepared");
  // The literal part is spelled with forward slashes; make_preferred turns them into backslashes
  // on Windows, as the installer is expected to print them.
  EXPECT_EQ((*status)["marketplacePath"], (installer.data() / config::kApplicationId /
                                           "marketplace/.agents/plugins/marketplace.json")
                                              .make_preferred()
                                              .string());
  // The same arguments given explicitly make the same call.
  EXPECT_EQ(installer.run({"invoke", "get_status", "{}"}).out, result.out);
}

TEST(CliTest, CommandErrorIsOneLineOfJsonOnStderr) {
  Installer installer;
  // A file where the application data folder should be.
  test::write_text(installer.data() / config::kApplicationId, "not a folder");
  // The call is well formed and gets as far as the command, so the failure is reported with 1 and
  // JSON, not with the 2 and plain text of a refused call.
  auto result = installer.run({"invoke", "get_status"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  ASSERT_TRUE(one_line(result.err)) << result.err;
  auto error = parse_json(result.err);
  ASSERT_TRUE(error.has_value()) << result.err;
  EXPECT_EQ(keys_of(*error), (std::vector<std::string>{"code", "message", "details"}));
  EXPECT_TRUE((*error)["code"].is_string());
  EXPECT_FALSE((*error)["code"].get<std::string>().empty());
  EXPECT_TRUE((*error)["message"].is_string());
  EXPECT_TRUE((*error)["details"].is_array());
}

}  // namespace
}  // namespace kovrix
