/*
 * Checks how the state of a target folder is judged from three sources: the bundle, the recorded
 * state and the files on disk. The main test runs a table of cases, each of which lays out a new
 * temporary target, scans it and compares phase, file conditions, flags and unknown files. The
 * remaining tests look at the digests and versions reported, names that are not text, errors that
 * stop a scan, and the calls that take just a context. Among those, read_target_status must answer
 * for a folder that does not exist without creating it.
 */
#include "install/scan.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "install/fixture.hpp"
#include "install/operation.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

using test::FileSet;
using test::lay_out_installed;
using test::make_bundle;
using test::state_for;
using test::write_file;
using C = FileCondition;

// Conditions in the cases are listed in the order of these paths: marketplace file, .mcp.json,
// SKILL.md.
const FileSet kV1 = {{".agents/plugins/marketplace.json", "{\"plugins\":[]}"},
                     {"plugins/kovrix/.mcp.json", "mcp v1"},
                     {"plugins/kovrix/skills/demo/SKILL.md", "# demo"}};
// Differs from kV1 in one file, so between the two sets only the condition at index 1 changes.
FileSet v2() {
  FileSet files = kV1;
  files["plugins/kovrix/.mcp.json"] = "mcp v2";
  return files;
}

// Filled by position. The flags default to false, so a case writes them up to the last one that is
// true: an expected downgrade needs the three before it spelled out.
struct Expected {
  InstallPhase phase;
  std::vector<C> conditions;
  bool can_open = false, needs_repair = false, update_required = false, downgrade = false;
  std::vector<std::string> unknown = {};
};

// The bundle fields describe what the installer carries, while setup decides what is on disk; a
// version difference arises when the two disagree.
struct Case {
  std::string name;
  FileSet bundle_files;
  std::string bundle_version;
  // Lays out the target; gets the context of the bundle under test.
  std::function<void(const OperationContext&)> setup;
  Expected expected;
  bool claude = false;
  bool makes_link = false;  // not run where no symbolic link can be made (wine)
};

// The state comes from a bundle built here and not from the context's own. That lets a target hold
// kV1 as 1.2.0 while the context carries v2() as 1.3.0, which makes .mcp.json outdated: it matches
// its record but not the bundle.
void installed(const OperationContext& ctx, const FileSet& files, const std::string& version) {
  auto bundle = make_bundle(files, version);
  lay_out_installed(ctx, files, state_for(bundle));
}

TEST(ScanTest, ConditionsFlagsAndPhases) {
  const std::vector<Case> cases = {
      {"fresh target",
       kV1,
       "1.2.0",
       [](auto&) {},
       {InstallPhase::not_prepared, {C::missing, C::missing, C::missing}}},
      {"installed and consistent",
       kV1,
       "1.2.0",
       [](auto& ctx) { installed(ctx, kV1, "1.2.0"); },
       {InstallPhase::installed_bundle, {C::unchanged, C::unchanged, C::unchanged}, true}},
      {"bundle updated",
       v2(),
       "1.3.0",
       [](auto& ctx) { installed(ctx, kV1, "1.2.0"); },
       {InstallPhase::incomplete_state,
        {C::unchanged, C::outdated, C::unchanged},
        false,
        false,
        true}},
      {"installed newer than the bundle",
       kV1,
       "1.2.0",
       [](auto& ctx) { installed(ctx, v2(), "1.3.0"); },
       {InstallPhase::incomplete_state,
        {C::unchanged, C::outdated, C::unchanged},
        false,
        false,
        true,
        true}},
      {"same files, newer version text (Codex)",
       kV1,
       "1.2.0",
       [](auto& ctx) {
         // Digests and files are those of the bundle; just the version text rises from 1.2.0 to
         // 1.3.0. No file is outdated and update_required stays false, but the downgrade is
         // reported and a Codex target may not be opened.
         auto state = state_for(ctx.bundle);
         state.plugin_version = "1.3.0";
         lay_out_installed(ctx, kV1, state);
       },
       {InstallPhase::incomplete_state,
        {C::unchanged, C::unchanged, C::unchanged},
        false,
        false,
        false,
        true}},
      {"same files, newer version text (Claude)",
       {{"CLAUDE.md", "hello"}},
       "1.2.0",
       [](auto& ctx) {
         // The same mismatch on a Claude target: the downgrade is still reported, yet the phase
         // stays installed_bundle and opening stays allowed.
         auto state = state_for(ctx.bundle);
         state.plugin_version = "1.3.0";
         lay_out_installed(ctx, {{"CLAUDE.md", "hello"}}, state);
       },
       {InstallPhase::installed_bundle, {C::unchanged}, true, false, false, true},
       true},
      {"user-edited file",
       kV1,
       "1.2.0",
       [](auto& ctx) {
         // "mine" matches neither the recorded digest nor the bundle, which separates modified
         // from outdated.
         installed(ctx, kV1, "1.2.0");
         std::filesystem::remove(ctx.target.root / "plugins/kovrix/.mcp.json");
         write_file(ctx.target.root / "plugins/kovrix/.mcp.json", "mine");
       },
       {InstallPhase::modified_files, {C::unchanged, C::modified, C::unchanged}, false, true}},
      {"folder in place of a file",
       kV1,
       "1.2.0",
       [](auto& ctx) {
         // A folder has no content to compare, so the condition is unsafe rather than modified.
         // Phase and repair flag are the same as for an edited file.
         installed(ctx, kV1, "1.2.0");
         std::filesystem::remove(ctx.target.root / "plugins/kovrix/.mcp.json");
         std::filesystem::create_directory(ctx.target.root / "plugins/kovrix/.mcp.json");
       },
       {InstallPhase::modified_files, {C::unchanged, C::unsafe, C::unchanged}, false, true}},
      {"managed-files.json deleted",
       kV1,
       "1.2.0",
       [](auto& ctx) {
         // Each file on disk is right, but one of the two manifests is missing, and that alone
         // asks for repair.
         installed(ctx, kV1, "1.2.0");
         std::filesystem::remove((ctx.target.root / kManagedFilesRel));
       },
       {InstallPhase::incomplete_state, {C::unchanged, C::unchanged, C::unchanged}, false, true}},
      {"unknown files",
       kV1,
       "1.2.0",
       [](auto& ctx) {
         // The state is complete, so foreign files must not change the phase; they are merely
         // listed. What lies below the service folder, such as the log and the transaction file,
         // is not listed at all.
         installed(ctx, kV1, "1.2.0");
         const auto& root = ctx.target.root;
         write_file(root / "notes.md", "mine");
         write_file(root / "plugins/kovrix/skills/demo/extra.md", "mine");
         write_file(root / ".kovrix-installer/logs/installer.jsonl", "{}\n");
         write_file(root / ".kovrix-installer/transactions/x/prepared/a", "a");
         write_file(root.parent_path() / "outside/inside.md", "not ours");
         // The link is reported under its own name and not followed: inside.md behind it must not
         // appear among the unknown files.
         std::filesystem::create_directory_symlink(root.parent_path() / "outside", root / "linked");
       },
       {InstallPhase::installed_bundle,
        {C::unchanged, C::unchanged, C::unchanged},
        true,
        false,
        false,
        false,
        {"linked", "notes.md", "plugins/kovrix/skills/demo/extra.md"}},
       false,
       true},
      {"all files present, no state",
       kV1,
       "1.2.0",
       [](auto& ctx) {
         // The contents match the bundle but no state records them. That is incomplete, yet needs
         // no repair, unlike the next case, where the file itself differs.
         for (const auto& [path, content] : kV1) write_file(ctx.target.root / path, content);
       },
       {InstallPhase::incomplete_state, {C::unchanged, C::unchanged, C::unchanged}}},
      {"no state and a different file",
       kV1,
       "1.2.0",
       [](auto& ctx) { write_file(ctx.target.root / "plugins/kovrix/.mcp.json", "mcp v2"); },
       {InstallPhase::modified_files, {C::missing, C::modified, C::missing}, false, true}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips this one case; the rest of the table still runs.
    if (c.makes_link && kovrix::test::links_unavailable()) continue;
    kovrix::test::TempDir dir;
    auto bundle = make_bundle(c.bundle_files, c.bundle_version);
    auto ctx = c.claude ? test::claude_context(dir.path(), bundle)
                        : test::codex_context(dir.path(), bundle);
    // Must come before the scan, which reads the disk as setup left it.
    c.setup(ctx);
    auto scan = scan_target(ctx, test::root_of(ctx));
    ASSERT_TRUE(scan.has_value()) << scan.error().code << ": " << scan.error().message;
    const auto& status = scan->status;
    std::vector<C> conditions;
    for (const auto& report : status.files) conditions.push_back(report.condition);
    EXPECT_EQ(status.phase, c.expected.phase) << to_text(status.phase);
    EXPECT_EQ(conditions, c.expected.conditions);
    EXPECT_EQ(status.can_open_codex, c.expected.can_open);
    EXPECT_EQ(status.needs_repair, c.expected.needs_repair);
    EXPECT_EQ(status.update_required, c.expected.update_required);
    EXPECT_EQ(status.downgrade_detected, c.expected.downgrade);
    EXPECT_EQ(status.unknown_files, c.expected.unknown);
    // Holds for the fresh target too, although its setup creates nothing.
    EXPECT_TRUE(std::filesystem::is_directory(ctx.target.root));
  }
}

TEST(ScanTest, ReportCarriesDigestsAndVersions) {
  kovrix::test::TempDir dir;
  auto ctx = test::codex_context(dir.path(), make_bundle(v2(), "1.3.0"));
  installed(ctx, kV1, "1.2.0");
  // The name extends a bundle path by a suffix. Paths have to match whole, so it counts as
  // unknown.
  write_file(ctx.target.root / ".agents/plugins/marketplace.json.tmp", "x");
  std::filesystem::remove(ctx.target.root / "plugins/kovrix/skills/demo/SKILL.md");
  auto scan = scan_target(ctx, test::root_of(ctx));
  ASSERT_TRUE(scan.has_value()) << scan.error().message;
  const auto& status = scan->status;
  EXPECT_EQ(status.app_version, "1.5.0");
  EXPECT_EQ(status.embedded_plugin_version, "1.3.0");
  EXPECT_EQ(status.installed_plugin_version, "1.2.0");
  EXPECT_EQ(status.plugin_bundle_sha256, ctx.bundle.metadata.plugin_bundle_sha256);
  EXPECT_EQ(status.source_commit, std::string(40, 'c'));
  EXPECT_EQ(status.marketplace_path, ctx.target.root / ".agents/plugins/marketplace.json");
  ASSERT_EQ(status.files.size(), 3u);
  EXPECT_EQ(status.files[1].path, "plugins/kovrix/.mcp.json");
  // The expected digest is the new bundle's and the actual one is taken from disk, so an outdated
  // file shows two different values. The deleted file below has no actual digest.
  EXPECT_EQ(status.files[1].expected_sha256, test::sha256_of("mcp v2"));
  EXPECT_EQ(status.files[1].actual_sha256, test::sha256_of("mcp v1"));
  EXPECT_EQ(status.files[2].actual_sha256, std::nullopt);
  // This is about the two manifests agreeing with each other, so an outdated and a deleted file do
  // not make it false.
  EXPECT_TRUE(scan->managed_consistent);
  ASSERT_TRUE(scan->installed_state.has_value());
  EXPECT_EQ(status.unknown_files, std::vector<std::string>{".agents/plugins/marketplace.json.tmp"});
}

#ifndef _WIN32
// A name on disk that is not UTF-8 is shown with U+FFFD, and that text never passes for the
// bundle path it happens to spell.
TEST(ScanTest, ANameThatIsNotTextIsNeverABundleFile) {
  const std::string folder = "plugins/kovrix/skills/demo/references/";
  FileSet files = kV1;
  // These three bytes are U+FFFD in UTF-8, so this bundle file really has the replacement
  // character in its name.
  files[folder + "\xEF\xBF\xBD.md"] = "replacement";
  kovrix::test::TempDir dir;
  auto ctx = test::codex_context(dir.path(), make_bundle(files));
  installed(ctx, files, "1.2.0");
  // The byte FF never occurs in UTF-8. Shown as text, this name becomes the same string as the
  // bundle file's, though it is another file.
  write_file(ctx.target.root / (folder + "\xFF.md"), "cp1251");
  auto scan = scan_target(ctx, test::root_of(ctx));
  ASSERT_TRUE(scan.has_value()) << scan.error().message;
  EXPECT_EQ(scan->status.phase, InstallPhase::installed_bundle);
  // One spelling stands for two files: the real one is unchanged, and the other is still reported
  // as unknown.
  EXPECT_EQ(scan->status.unknown_files, std::vector<std::string>{folder + "\xEF\xBF\xBD.md"});
}
#endif

TEST(ScanTest, StateErrorsEndTheScan) {
  kovrix::test::TempDir dir;
  auto ctx = test::codex_context(dir.path(), make_bundle(kV1));
  // An unsupported schema number ends the scan with an error, instead of the target passing for
  // one without state.
  write_file((ctx.target.root / kInstalledStateRel), "{\"schema_version\":7}");
  auto scan = scan_target(ctx, test::root_of(ctx));
  ASSERT_FALSE(scan.has_value());
  EXPECT_EQ(scan.error().code, "unsupported_state_schema");
}

TEST(ScanTest, RootReplacedByALinkIsRefused) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  kovrix::test::TempDir dir;
  auto ctx = test::codex_context(dir.path(), make_bundle(kV1));
  std::filesystem::create_directories(dir.path() / "real");
  std::filesystem::create_directories(ctx.target.root.parent_path());
  // The link takes the place of the target root itself, so its parent has to exist first.
  std::filesystem::create_directory_symlink(dir.path() / "real", ctx.target.root);
  auto status = read_status_locked(ctx);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().code, "unsafe_marketplace_root");
  // Refusal comes before anything is written: not even a lock file may appear behind the link.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "real"));
}

TEST(TargetStatusTest, MissingClaudeFolderIsNotPreparedAndNotCreated) {
  kovrix::test::TempDir dir;
  auto ctx = test::claude_context(dir.path(), make_bundle({{"CLAUDE.md", "hi"}, {"a/b.md", "b"}}));
  auto status = read_target_status(ctx);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->phase, InstallPhase::not_prepared);
  ASSERT_EQ(status->files.size(), 2u);
  EXPECT_EQ(status->files[0].condition, C::missing);
  // The expected digests come from the bundle, so they are reported even though there is no folder
  // to read.
  EXPECT_EQ(status->files[0].expected_sha256, test::sha256_of("hi"));
  // For a Claude target this field leads to CLAUDE.md.
  EXPECT_EQ(status->marketplace_path, ctx.target.root / "CLAUDE.md");
  // Asking for the status must leave no trace, neither the target folder nor the home folder of
  // the context.
  EXPECT_FALSE(std::filesystem::exists(ctx.target.root));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home"));
}

TEST(TargetStatusTest, ExistingFolderIsReadUnderTheLock) {
  kovrix::test::TempDir dir;
  auto ctx = test::claude_context(dir.path(), make_bundle({{"CLAUDE.md", "hi"}}));
  installed(ctx, {{"CLAUDE.md", "hi"}}, "1.2.0");
  auto status = read_target_status(ctx);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->phase, InstallPhase::installed_bundle);
  // The lock file is not deleted after the read, so its presence can be checked here.
  EXPECT_TRUE(
      std::filesystem::is_regular_file(ctx.target.root / ".kovrix-installer/operation.lock"));
}

}  // namespace
}  // namespace kovrix::install
