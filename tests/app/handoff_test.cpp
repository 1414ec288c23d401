/*
 * Tests the hand-off to Codex and Claude at two levels. The first tests call the encoder and the
 * link builders directly and compare whole strings. The HandoffCommandTest cases run the installer
 * as a child process inside a private desktop, where a registered handler records what it was
 * given. A typical case registers a handler, prepares the files, invokes the open command, then
 * compares the printed answer with the recorded text. The link tests rely on the encoder, which is
 * proven first for all 256 byte values.
 */
#include "app/handoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/encoding.hpp"
#include "base/json.hpp"
#include "config.hpp"
#include "support/private_desktop.hpp"

namespace kovrix::app {
namespace {

namespace stdfs = std::filesystem;

// The expected encoding of kClaudePrompt, written out as a literal so that the expectation does
// not come from the encoder being tested.
const std::string kEncodedPrompt =
    "%D0%9F%D1%80%D0%BE%D1%87%D0%B8%D1%82%D0%B0%D0%B9%20%D1%84%D0%B0%D0%B9%D0%BB%20CLAUDE.md%20%D0%"
    "B2%20%D1%8D%D1%82%D0%BE%D0%B9%20%D0%BF%D0%B0%D0%BF%D0%BA%D0%B5%20%D0%B8%20%D0%BF%D0%BE%D0%BC%"
    "D0%BE%D0%B3%D0%B8%20%D0%BC%D0%BD%D0%B5%20%D0%BD%D0%B0%D1%87%D0%B0%D1%82%D1%8C%20%D1%80%D0%B0%"
    "D0%B1%D0%BE%D1%82%D1%83%20%D1%81%20Kovrix.";

TEST(QueryEncodingTest, EveryByteFollowsTheTable) {
  // The bytes that pass through unchanged. `&`, `=`, `+`, `#` and `%` are absent, since bare they
  // could be misread as part of the query's syntax.
  const std::string kept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$'()*,-._~";
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    // Room for the percent sign, two hex digits and the terminator. The digits are upper case:
    // byte 43, a plus sign, gives %2B.
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", b);
    const bool keep = kept.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(encode_query_value(byte), keep ? byte : std::string(escaped)) << "byte " << b;
  }
}

TEST(DeepLinkTest, CodexLinkCarriesTheEncodedMarketplacePath) {
  // The space becomes %20 and the plus %2B, because many query readers take a bare plus for a
  // space.
  EXPECT_EQ(build_codex_link(R"(C:\Users\Ann Lee\a+b.json)").value(),
            "codex://plugins/kovrix?marketplacePath=C%3A%5CUsers%5CAnn%20Lee%5Ca%2Bb.json");
  EXPECT_EQ(
      build_codex_link(path_from_text(R"(C:\Users\Анна\m.json)")).value(),
      "codex://plugins/kovrix?marketplacePath=C%3A%5CUsers%5C%D0%90%D0%BD%D0%BD%D0%B0%5Cm.json");
#ifndef _WIN32  // Windows names are UTF-16: there every name is text.
  EXPECT_EQ(build_codex_link(path_from_text("/home/Анна/m.json")).value(),
            "codex://plugins/kovrix?marketplacePath=%2Fhome%2F%D0%90%D0%BD%D0%BD%D0%B0%2Fm.json");
  // A path that is not UTF-8 travels with U+FFFD in place of the bad byte.
  EXPECT_EQ(build_codex_link(stdfs::path("/data/\xff/m.json")).value(),
            "codex://plugins/kovrix?marketplacePath=%2Fdata%2F%EF%BF%BD%2Fm.json");
#endif
}

TEST(DeepLinkTest, ClaudeLinkCarriesFolderThenPrompt) {
  // Comparing the whole string also pins the order of the parameters, folder before q.
  EXPECT_EQ(build_claude_link(path_from_text(R"(C:\Users\Анна Ли\Kovrix)"), kClaudePrompt).value(),
            "claude://cowork/new?folder=C%3A%5CUsers%5C%D0%90%D0%BD%D0%BD%D0%B0%20%D0%9B%D0%B8%5C"
            "Kovrix&q=" +
                kEncodedPrompt);
#ifndef _WIN32  // a rooted path without a drive is relative on Windows
  EXPECT_EQ(build_claude_link(path_from_text("/home/Анна Ли/Kovrix"), kClaudePrompt).value(),
            "claude://cowork/new?folder=%2Fhome%2F%D0%90%D0%BD%D0%BD%D0%B0%20%D0%9B%D0%B8%2FKovrix"
            "&q=" +
                kEncodedPrompt);
#endif
}

// A drive letter, a colon and a slash of either kind make a path absolute on every platform.
// `C:a.json` lacks the slash, `1:\a.json` has no letter for a drive, and `\a.json` names no drive
// at all.
TEST(DeepLinkTest, OnlyAbsolutePathsMakeALink) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {{R"(C:\Users\a.json)", true},
               {"c:/users/a.json", true},
#ifndef _WIN32
               {"/home/a.json", true},
#endif
               {"C:a.json", false},
               {"C:", false},
               {"1:\\a.json", false},
               {"a/b.json", false},
               {"", false},
               {"\\a.json", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_absolute_link_path(c.path), c.absolute);
    auto codex = build_codex_link(c.path);
    auto claude = build_claude_link(c.path, kClaudePrompt);
    EXPECT_EQ(codex.has_value(), c.absolute);
    EXPECT_EQ(claude.has_value(), c.absolute);
    // An accepted path has no error to read, so the checks below are for refused ones alone.
    if (c.absolute) continue;
    EXPECT_EQ(codex.error(),
              make_error("marketplace_path_not_absolute",
                         "Codex deep link требует абсолютный путь к marketplace.json."));
    EXPECT_EQ(claude.error(),
              make_error("claude_folder_not_absolute",
                         "Claude deep link требует абсолютный путь к папке Kovrix."));
  }
}

// The commands through the real executable, with the scheme handlers of a private desktop: a
// .desktop file and mimeapps.list under temporary XDG folders (on Windows the user's classes in
// the registry, for this test program), so nothing on the machine runs.
class HandoffCommandTest : public ::testing::Test {
 protected:
  void register_handler(const std::string& mime_type) { desktop_.register_handler(mime_type); }

  // Runs one installer command as its own process. The desktop's environment is passed along so
  // that the child finds the handlers and folders of this test. Commands without parameters get an
  // empty JSON object.
  test::ProcessResult invoke(const std::string& command, const std::string& args = "{}") {
    return test::run_process({test::installer_exe().string(), "invoke", command, args},
                             desktop_.environment());
  }
  // A successful command prints its JSON on the standard output and a failed one on the standard
  // error, so tests check the exit code before choosing a reader.
  static Json answer(const test::ProcessResult& result) { return parse_json(result.out).value(); }
  static Json error_of(const test::ProcessResult& result) { return parse_json(result.err).value(); }

  std::string received() const { return desktop_.received(); }
  stdfs::path home() const { return desktop_.home(); }
  stdfs::path marketplace_root() const {
    return desktop_.data_home() / config::kApplicationId / "marketplace";
  }

  test::PrivateDesktop desktop_{"home dir"};
};

// A path as the page is shown it: UTF-8, with the system's own separator throughout.
std::string shown(stdfs::path path) {
  // Works on its own copy, as make_preferred changes the path in place. On Windows it turns the
  // forward slashes of paths joined in these tests into backslashes; elsewhere it changes nothing.
  return path_text(path.make_preferred());
}

// The path as a link carries it; the encoding itself is proven byte by byte above.
std::string link_encoded(const stdfs::path& path) {
  return encode_query_value(shown(path));
}

TEST_F(HandoffCommandTest, OpenInCodexHandsTheLinkToTheSchemeHandler) {
  register_handler("x-scheme-handler/codex");
  // The handler is registered but nothing is prepared yet, so the refusal comes from the state of
  // the plugin's files.
  auto refused = invoke("open_in_codex");
  ASSERT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_EQ(error_of(refused)["code"], "plugin_not_ready");
  EXPECT_EQ(error_of(refused)["message"], "Сначала подготовьте и проверьте файлы плагина.");

  auto prepared = invoke("prepare_plugin", R"({"allowModified":false,"allowDowngrade":false})");
  ASSERT_EQ(prepared.exit_code, 0) << prepared.err;
  auto opened = invoke("open_in_codex");
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  const std::string link = "codex://plugins/kovrix?marketplacePath=" +
                           link_encoded(marketplace_root() / ".agents/plugins/marketplace.json");
  EXPECT_EQ(answer(opened), link);
  // The handler must receive exactly the link that the command reported.
  EXPECT_EQ(received(), link);
}

TEST_F(HandoffCommandTest, NotReadyOpensNothing) {
  register_handler("x-scheme-handler/codex");
  ASSERT_EQ(invoke("prepare_plugin", R"({"allowModified":false,"allowDowngrade":false})").exit_code,
            0);
  // Overwriting one prepared file is enough to lose readiness: the files' content counts, not just
  // their presence.
  test::write_text(marketplace_root() / "plugins/kovrix/.mcp.json", "{}");
  auto refused = invoke("open_in_codex");
  ASSERT_EQ(refused.exit_code, 1);
  EXPECT_EQ(error_of(refused)["code"], "plugin_not_ready");
  // A handler may start after the command has ended, so it is given half a second before its
  // absence counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(desktop_.handler_ran());
}

TEST_F(HandoffCommandTest, WithoutAHandlerTheSystemTextIsCarried) {
  ASSERT_EQ(invoke("prepare_plugin", R"({"allowModified":false,"allowDowngrade":false})").exit_code,
            0);
  // No handler was registered in this test, so the plugin is ready and only the opening can fail.
  // The system's own text varies, hence the checks for a fixed prefix and for something after it.
  auto failed = invoke("open_in_codex");
  ASSERT_EQ(failed.exit_code, 1) << failed.out;
  const Json error = error_of(failed);
  EXPECT_EQ(error["code"], "codex_handler_unavailable");
  const std::string prefix = "Codex не найден или не открыл ссылку: ";
  const std::string message = error["message"].get<std::string>();
  ASSERT_TRUE(message.starts_with(prefix)) << message;
  EXPECT_GT(message.size(), prefix.size());
}

TEST_F(HandoffCommandTest, OpenInClaudeNeedsAPreparedFolder) {
  register_handler("x-scheme-handler/claude");
  auto refused = invoke("open_in_claude");
  ASSERT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_EQ(error_of(refused)["code"], "claude_folder_not_ready");
  // The locked status read made the folder with its service folder.
  EXPECT_TRUE(stdfs::exists(home() / "Kovrix/.kovrix-installer/operation.lock"));

  // Preparation has to succeed in the folder that the refused call above already created.
  ASSERT_EQ(invoke("prepare_claude_folder", R"({"allowModified":false,"allowDowngrade":false})")
                .exit_code,
            0);
  auto opened = invoke("open_in_claude");
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  const std::string link =
      "claude://cowork/new?folder=" + link_encoded(home() / "Kovrix") + "&q=" + kEncodedPrompt;
  EXPECT_EQ(answer(opened), link);
  EXPECT_EQ(received(), link);
}

#ifndef _WIN32  // the file manager: wine opens a folder in its own, which no user class replaces
// Nothing is prepared beforehand, so open_logs itself has to create the whole chain of folders.
// The handler receives a plain path, the same text as the command's answer.
TEST_F(HandoffCommandTest, OpenLogsOnAFreshMachineCreatesTheFolders) {
  register_handler("inode/directory");
  auto opened = invoke("open_logs");
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  const stdfs::path logs = marketplace_root() / ".kovrix-installer" / "logs";
  EXPECT_EQ(answer(opened), shown(logs));
  EXPECT_TRUE(stdfs::is_directory(logs));
  EXPECT_TRUE(stdfs::is_empty(logs));
  EXPECT_EQ(received(), shown(logs));
}

#endif

}  // namespace
}  // namespace kovrix::app
