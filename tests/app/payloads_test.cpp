/*
 * Checks the exact JSON text that to_json gives for status, outcome, sync, update and release
 * values. Small functions build the C++ values and constants spell the expected text by hand,
 * nested the same way: the status text sits inside the outcome text, which sits inside the sync
 * and install expectations. A change to a status key therefore has to be made in both
 * sample_status and kSampleStatusJson, and shows up in several tests at once. Strings are compared
 * rather than parsed values, so key order and the difference between a null and an absent key both
 * count.
 */
#include "app/payloads.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kovrix::app {
namespace {

using install::FileCondition;
using install::InstallPhase;
using install::OperationOutcome;
using install::PluginStatus;

std::string compact(const Json& json) {
  return to_compact_json(json);
}

// Two different digests, each 64 characters long like a SHA-256 in hex, so that swapping the
// expected and the actual one changes the text.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// A status of a target with no installed state, one missing and one modified file.
PluginStatus sample_status() {
  // installed_plugin_version, can_open_codex and update_required are left at their defaults; the
  // expected text relies on these being null, false and false.
  PluginStatus status;
  status.app_version = "1.5.0";
  status.embedded_plugin_version = "2.0.0";
  status.bundle_origin = bundle::BundleOrigin::remote;
  status.source_commit = "abc123";
  status.plugin_bundle_sha256 = kDigestA;
  status.marketplace_path = "/home/u/m.json";
  status.phase = InstallPhase::modified_files;
  status.files = {{"a/b.md", FileCondition::missing, kDigestA, std::nullopt},
                  {"c.json", FileCondition::modified, kDigestA, kDigestB}};
  status.unknown_files = {"x.txt"};
  status.needs_repair = true;
  status.downgrade_detected = true;
  return status;
}

// The page is shown a path with the system's own separator.
#ifdef _WIN32
const std::string kMarketplaceJson = R"(\\home\\u\\m.json)";
#else
// A slash needs no escape in JSON. The Windows branch is a raw string with each backslash doubled,
// because that is how one backslash is written inside a JSON string.
const std::string kMarketplaceJson = "/home/u/m.json";
#endif

// Built at start-up from kDigestA, kDigestB and kMarketplaceJson. Constants of one source file are
// initialised in the order they are defined, so this one must stay below those three and above
// kSampleOutcomeJson.
const std::string kSampleStatusJson =
    R"({"appVersion":"1.5.0","embeddedPluginVersion":"2.0.0","installedPluginVersion":null,)"
    R"("bundleOrigin":"remote","sourceCommit":"abc123","pluginBundleSha256":")" +
    kDigestA + R"(","marketplacePath":")" + kMarketplaceJson +
    R"(","phase":"modified_files","files":[)"
    R"({"path":"a/b.md","condition":"missing","expectedSha256":")" +
    kDigestA +
    R"(","actualSha256":null},{"path":"c.json","condition":"modified","expectedSha256":")" +
    kDigestA + R"(","actualSha256":")" + kDigestB +
    R"("}],"unknownFiles":["x.txt"],"canOpenCodex":false,"needsRepair":true,)"
    R"("updateRequired":false,"downgradeDetected":true})";

OperationOutcome sample_outcome() {
  return {sample_status(), "Готово", {"a/b.md"}, {"c.json"}, std::nullopt};
}

const std::string kSampleOutcomeJson = R"({"status":)" + kSampleStatusJson +
                                       R"(,"message":"Готово","changedFiles":["a/b.md"],)"
                                       R"("preservedFiles":["c.json"],"backupDirectory":null})";

content::ReleaseSummary sample_release(std::uint64_t size) {
  return {"2.1.0", "1.5.0", "2026-01-02T03:04:05Z", "def456", size};
}

// Takes the size as text, so the expected digits are spelled by the test and do not come from a
// number conversion of its own.
std::string release_json(const std::string& size) {
  return R"({"pluginVersion":"2.1.0","minInstallerVersion":"1.5.0",)"
         R"("publishedAt":"2026-01-02T03:04:05Z","sourceCommit":"def456","bundleSize":)" +
         size + "}";
}

TEST(PayloadsTest, StatusKeepsNullsAndKeyOrder) {
  EXPECT_EQ(compact(to_json(sample_status())), kSampleStatusJson);
}

TEST(PayloadsTest, AbsolutePathWithInvalidUtf8IsWrittenWithReplacementCharacter) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16: a path made of bytes that are not UTF-8 does not "
                  "exist there (the encoding tests cover an unpaired surrogate)";
#endif
  PluginStatus status = sample_status();
  // The bytes FF and FE can never occur in UTF-8, so each becomes its own U+FFFD. The literal is
  // split after \xfe because the next letter, a, is a hex digit and would be read as part of the
  // escape.
  status.marketplace_path = std::filesystem::path(
      "/home/\xff\xfe"
      "a/m.json");
  std::string json = compact(to_json(status));
  EXPECT_NE(json.find(R"("marketplacePath":"/home/)"
                      "\xEF\xBF\xBD\xEF\xBF\xBD"
                      R"(a/m.json")"),
            std::string::npos)
      << json;

  // D0 opens a two-byte character, but a slash follows instead of a continuation byte. One U+FFFD
  // replaces D0 and the slash survives.
  ClaudeFolderStatus claude{sample_status(), std::filesystem::path("/home/\xd0/Kovrix"), "c0ffee",
                            "https://kovrix.app/mcp/v3"};
  EXPECT_EQ(compact(to_json(claude)),
            R"({"status":)" + kSampleStatusJson +
                R"(,"folderPath":"/home/)"
                "\xEF\xBF\xBD"
                R"(/Kovrix","projectCommit":"c0ffee","mcpUrl":"https://kovrix.app/mcp/v3"})");
}

TEST(PayloadsTest, OutcomeWithoutBackupKeepsNullBackupDirectory) {
  EXPECT_EQ(compact(to_json(sample_outcome())), kSampleOutcomeJson);
}

TEST(PayloadsTest, SyncResultWritesEveryKey) {
  // A result with nothing set still writes its three keys as null, unlike ContentInstallResult
  // below, which drops its empty optional keys.
  EXPECT_EQ(compact(to_json(BundleSyncResult{})),
            R"({"marketplace":null,"claude":null,"claudeSyncError":null})");
  BundleSyncResult result{sample_outcome(), std::nullopt, make_error("unsafe_target", "м")};
  EXPECT_EQ(
      compact(to_json(result)),
      R"({"marketplace":)" + kSampleOutcomeJson +
          R"(,"claude":null,"claudeSyncError":{"code":"unsafe_target","message":"м","details":[]}})");
}

TEST(PayloadsTest, BundleSizeIsAPlainIntegerOverTheWholeRange) {
  // 4294967296 is 2^32, one more than 32 bits can hold. UINT64_MAX is 2^64 - 1: it does not fit a
  // signed 64-bit integer, and a double would round it up to 18446744073709551616.
  for (auto [size, text] : {std::pair<std::uint64_t, std::string>{0, "0"},
                            {4294967296, "4294967296"},
                            {5000000000, "5000000000"},
                            {UINT64_MAX, "18446744073709551615"}}) {
    content::ContentUpdateCheck check{content::ContentUpdateState::available, "1.5.0", "2.0.0",
                                      sample_release(size)};
    EXPECT_EQ(compact(to_json(check)),
              R"({"state":"available","installerVersion":"1.5.0","currentPluginVersion":"2.0.0",)"
              R"("release":)" +
                  release_json(text) + "}");
  }
  content::ContentUpdateCheck without{content::ContentUpdateState::up_to_date, "1.5.0", "2.0.0",
                                      std::nullopt};
  EXPECT_EQ(compact(to_json(without)),
            R"({"state":"up_to_date","installerVersion":"1.5.0","currentPluginVersion":"2.0.0",)"
            R"("release":null})");
}

TEST(PayloadsTest, ContentInstallResultLeavesOutAbsentClaudeKeys) {
  ContentInstallResult result{sample_release(7), sample_outcome(), true, std::nullopt,
                              std::nullopt};
  // The shared start of the three expected texts. Its object is left open, so each expectation
  // adds its own tail and closing brace.
  const std::string head =
      R"({"release":)" + release_json("7") + R"(,"operation":)" + kSampleOutcomeJson;
  EXPECT_EQ(compact(to_json(result)), head + R"(,"codexOpened":true})");

  result.claude_sync_error = make_error("unsafe_target", "м");
  EXPECT_EQ(compact(to_json(result)),
            head + R"(,"codexOpened":true,)"
                   R"("claudeSyncError":{"code":"unsafe_target","message":"м","details":[]}})");

  // Set after the error but expected before it: the place of a key comes from to_json, not from
  // the order of assignment.
  result.claude_operation = sample_outcome();
  EXPECT_EQ(compact(to_json(result)),
            head + R"(,"codexOpened":true,"claudeOperation":)" + kSampleOutcomeJson +
                R"(,"claudeSyncError":{"code":"unsafe_target","message":"м","details":[]}})");
}

// The updater's answer keeps its date key, null when the release gives none.
TEST(PayloadsTest, FoundUpdateKeepsKeyOrderAndANullDate) {
  content::FoundUpdate update{"1.6.0", "Fixes.", "2026-12-01T10:00:00Z", "1.5.0"};
  EXPECT_EQ(compact(to_json(update)),
            R"({"version":"1.6.0","body":"Fixes.","date":"2026-12-01T10:00:00Z",)"
            R"("currentVersion":"1.5.0"})");
  update.date.reset();
  EXPECT_EQ(compact(to_json(update)),
            R"({"version":"1.6.0","body":"Fixes.","date":null,"currentVersion":"1.5.0"})");
}

}  // namespace
}  // namespace kovrix::app
