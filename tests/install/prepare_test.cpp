/*
 * Runs prepare_target on targets in temporary folders and checks what it returns, what it leaves
 * on disk and what it logs. A typical test writes a bundle to disk, prepares it, changes something
 * in the target or the bundle, and prepares again with or without consent. Contexts made by the
 * fixture share one temporary folder, so a second context with another version acts as an update
 * or a downgrade of the same target. Refusals are checked by their error code and by the files
 * they must leave as they were. The last tests cover prepare_if_installed and a lock that is
 * already held.
 */
#include "install/prepare.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/json.hpp"
#include "base/time.hpp"
#include "install/disk_bundle.hpp"
#include "install/operation.hpp"
#include "install/operation_lock.hpp"
#include "install/scan.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

namespace stdfs = std::filesystem;
using test::FileSet;
using test::write_file;

constexpr const char* kPrepared =
    "Официальный плагин Kovrix безопасно подготовлен. Теперь подтвердите установку в Codex.";
constexpr const char* kInPlace = "Файлы уже подготовлены и прошли проверку.";
const std::string kMcp = "plugins/kovrix/.mcp.json";
const std::string kSkill = "plugins/kovrix/skills/demo/SKILL.md";
const std::string kMarketplace = ".agents/plugins/marketplace.json";

// Listed in byte order, the order in which changed_files is expected. The paths are 32, 24 and 35
// characters long, and one test names hard links by these lengths, so a new path needs a length of
// its own.
const FileSet kV1 = {{kMarketplace, "{\"plugins\":[]}"}, {kMcp, "mcp v1"}, {kSkill, "# demo"}};

FileSet with(FileSet files, const std::string& path, const std::string& content) {
  files[path] = content;
  return files;
}

// A line counts once its newline is there: "a\nb" gives just "a", so a record cut short shows up
// as a missing line. A missing file gives an empty list.
std::vector<std::string> lines_of(const stdfs::path& file) {
  std::vector<std::string> lines;
  if (!stdfs::exists(file)) return lines;
  std::string text = kovrix::test::read_text(file), line;
  for (char c : text) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  return lines;
}

class PrepareTest : public ::testing::Test {
 protected:
  OperationContext context(const FileSet& files, const std::string& version = "1.2.0") {
    return test::codex_context(tmp_.path(), test::disk_bundle(tmp_.path(), files, version));
  }
  stdfs::path log_file(const OperationContext& ctx) const {
    return (ctx.target.root / kServiceFolderName) / "logs" / "installer.jsonl";
  }
  // The target's own files: the plugin files and both state manifests, not the service
  // folder's lock, log, backups or transactions.
  FileSet target_files(const OperationContext& ctx) const {
    // The two manifests are taken by name, whatever the prefix test says of them; the rest of the
    // service folder is dropped, as it may change even when a prepare fails.
    FileSet files;
    for (auto& [path, content] : test::files_below(ctx.target.root))
      if (!path.starts_with(".kovrix-installer/") || path == kManagedFilesRel ||
          path == kInstalledStateRel)
        files.emplace(path, content);
    return files;
  }
  Result<OperationOutcome> prepare(const OperationContext& ctx, bool modified = false,
                                   bool downgrade = false) {
    // Filled by position: consent to replace modified files first, consent to a downgrade second.
    // Swapping the two would still compile.
    return prepare_target(ctx, PrepareConsent{modified, downgrade});
  }

  kovrix::test::TempDir tmp_;
};

TEST_F(PrepareTest, FreshTargetGetsEveryFileBothManifestsAndOneLogRecord) {
  auto ctx = context(kV1);
  // Set by hand after the bundle is built, to show that both values reach the installed state.
  ctx.bundle.origin = bundle::BundleOrigin::remote;
  ctx.bundle.content_key_id = "key-1";
  auto outcome = prepare(ctx);
  ASSERT_TRUE(outcome) << outcome.error().code << outcome.error().message;

  EXPECT_EQ(outcome->message, kPrepared);
  EXPECT_EQ(outcome->changed_files, (std::vector<std::string>{kMarketplace, kMcp, kSkill}));
  EXPECT_TRUE(outcome->preserved_files.empty());
  EXPECT_EQ(outcome->backup_directory, std::nullopt);
  EXPECT_TRUE(outcome->status.can_open_codex);
  EXPECT_EQ(outcome->status.phase, InstallPhase::installed_bundle);
  for (const auto& [path, content] : kV1)
    EXPECT_EQ(kovrix::test::read_text(ctx.target.root / path), content);

  // The result wraps an optional: the first test says that the read worked, the second that a
  // state was there.
  auto state = read_installed_state(test::root_of(ctx), kInstalledStateRel, ctx.target.path_rule);
  ASSERT_TRUE(state && *state);
  const InstalledState& s = **state;
  EXPECT_EQ(s.installer_version, "1.5.0");
  EXPECT_EQ(s.plugin_version, "1.2.0");
  EXPECT_EQ(s.plugin_bundle_sha256, ctx.bundle.metadata.plugin_bundle_sha256);
  EXPECT_EQ(s.bundle_origin, bundle::BundleOrigin::remote);
  EXPECT_EQ(s.source_repository, ctx.bundle.metadata.source.repository);
  EXPECT_EQ(s.source_commit, ctx.bundle.metadata.source.commit);
  EXPECT_EQ(s.content_key_id, "key-1");
  EXPECT_EQ(s.managed_files, ctx.bundle.metadata.files);
  // The time is the clock's, so only its form and its UTC offset can be checked.
  EXPECT_TRUE(parse_rfc3339(s.installed_at)) << s.installed_at;
  EXPECT_TRUE(s.installed_at.ends_with("+00:00")) << s.installed_at;
  EXPECT_EQ(kovrix::test::read_text((ctx.target.root / kManagedFilesRel)),
            serialize_state_manifest(ManagedFilesState{1, ctx.bundle.metadata.files}));

  auto log = lines_of(log_file(ctx));
  ASSERT_EQ(log.size(), 1u);
  auto record = parse_json(log[0]).value();
  EXPECT_EQ(record["operation"], "prepare");
  EXPECT_EQ(record["relative_paths"], Json::array({kMarketplace, kMcp, kSkill}));
  // Nothing was replaced, so no backup folder is made, while the transactions folder stays behind,
  // emptied.
  EXPECT_FALSE(stdfs::exists((ctx.target.root / kServiceFolderName) / "backups"));
  EXPECT_TRUE(stdfs::is_empty((ctx.target.root / kServiceFolderName) / "transactions"));
}

TEST_F(PrepareTest, AlreadyInPlaceCreatesAndLogsNothing) {
  auto ctx = context(kV1);
  ASSERT_TRUE(prepare(ctx));
  const auto before = test::files_below(ctx.target.root);
  // With this folder gone, its absence after the second prepare shows that no transaction was
  // begun; the file comparison would not reveal an empty folder. `before` includes the log, so an
  // added record would show there.
  stdfs::remove((ctx.target.root / kServiceFolderName) / "transactions");

  auto outcome = prepare(ctx);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->message, kInPlace);
  EXPECT_TRUE(outcome->changed_files.empty());
  EXPECT_TRUE(outcome->preserved_files.empty());
  EXPECT_EQ(outcome->backup_directory, std::nullopt);
  EXPECT_TRUE(outcome->status.can_open_codex);
  EXPECT_EQ(test::files_below(ctx.target.root), before);
  EXPECT_FALSE(stdfs::exists((ctx.target.root / kServiceFolderName) / "transactions"));
}

TEST_F(PrepareTest, ModifiedFileNeedsConsentThenIsBackedUpAndReplaced) {
  auto ctx = context(kV1);
  ASSERT_TRUE(prepare(ctx));
  stdfs::remove(ctx.target.root / kMcp);
  write_file(ctx.target.root / kMcp, "my own settings");
  // Only its owner may read it: so may only the owner read its backup.
  stdfs::permissions(ctx.target.root / kMcp, stdfs::perms::owner_read | stdfs::perms::owner_write);
  stdfs::remove((ctx.target.root / kServiceFolderName) / "transactions");
  const auto before = test::files_below(ctx.target.root);

  // Without consent the refusal comes before anything is staged, backed up or logged, and its
  // details name the file concerned.
  auto refused = prepare(ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "modified_files_confirmation_required");
  EXPECT_EQ(refused.error().message, "Найдены изменённые файлы. Они не были перезаписаны.");
  EXPECT_EQ(refused.error().details, std::vector<std::string>{kMcp});
  EXPECT_EQ(test::files_below(ctx.target.root), before);
  EXPECT_FALSE(stdfs::exists((ctx.target.root / kServiceFolderName) / "transactions"));
  EXPECT_FALSE(stdfs::exists((ctx.target.root / kServiceFolderName) / "backups"));

  auto outcome = prepare(ctx, true);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->changed_files, std::vector<std::string>{kMcp});
  ASSERT_TRUE(outcome->backup_directory);
  // A UTC time stamp, which makes the names sort by time, then a random (version 4) UUID, which
  // keeps two backups of the same second apart. The fixed 4 and the [89ab] are that UUID's version
  // and variant digits.
  const std::regex name(
      R"(\.kovrix-installer/backups/\d{8}T\d{6}Z-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  EXPECT_TRUE(std::regex_match(*outcome->backup_directory, name)) << *outcome->backup_directory;
  const auto backup = ctx.target.root / *outcome->backup_directory;
  // The backup holds just the replaced file, under its path relative to the target's root.
  EXPECT_EQ(test::files_below(backup), (FileSet{{kMcp, "my own settings"}}));
#ifndef _WIN32  // Windows has no mode bits; its copies take their folder's access
  EXPECT_EQ(stdfs::status(backup / kMcp).permissions(),
            stdfs::perms::owner_read | stdfs::perms::owner_write);
#endif
  EXPECT_EQ(kovrix::test::read_text(ctx.target.root / kMcp), "mcp v1");
  EXPECT_TRUE(outcome->status.can_open_codex);
}

// A backup is copied in chunks while hashed: a file of many chunks and a ragged end comes
// out byte for byte, and the switch accepts it as what the backup holds.
TEST_F(PrepareTest, ABackupOfManyChunksIsExact) {
  auto ctx = context(kV1);
  ASSERT_TRUE(prepare(ctx));
  std::string large;
  // Counting numbers do not repeat the way a constant fill would, so a lost, doubled or swapped
  // chunk changes the text. The loop stops at the first length of at least 327697: after "56467,"
  // the text has 327698 bytes, 18 more than five times 65536.
  for (std::size_t i = 0; large.size() < 5 * 65536 + 17; ++i) large += std::to_string(i) + ",";
  stdfs::remove(ctx.target.root / kSkill);
  write_file(ctx.target.root / kSkill, large);
  auto outcome = prepare(ctx, true);
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_TRUE(outcome->backup_directory);
  EXPECT_EQ(kovrix::test::read_text(ctx.target.root / *outcome->backup_directory / kSkill), large);
  EXPECT_EQ(kovrix::test::read_text(ctx.target.root / kSkill), "# demo");
}

// The file on disk is still what version 1.2.0 installed, so it is outdated rather than modified:
// no consent is asked, but the old content is backed up all the same. The other two files are
// equal in both versions and stay out of changed_files.
TEST_F(PrepareTest, OutdatedFileIsBackedUpWithoutConsent) {
  auto old_ctx = context(kV1, "1.2.0");
  ASSERT_TRUE(prepare(old_ctx));
  auto ctx = context(with(kV1, kMcp, "mcp v2"), "1.3.0");

  auto outcome = prepare(ctx);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->changed_files, std::vector<std::string>{kMcp});
  ASSERT_TRUE(outcome->backup_directory);
  EXPECT_EQ(test::files_below(ctx.target.root / *outcome->backup_directory),
            (FileSet{{kMcp, "mcp v1"}}));
  EXPECT_EQ(kovrix::test::read_text(ctx.target.root / kMcp), "mcp v2");
  EXPECT_EQ(outcome->status.installed_plugin_version, "1.3.0");
}

// The same folder at a file's path is refused with a different code depending on the consent and
// on whether another file has to be backed up as well. Consent covers changed files, not folders.
TEST_F(PrepareTest, FolderAtAPluginPathIsNeverReplaced) {
  struct Case {
    const char* name;
    bool consent;
    bool other_file_modified;
    const char* code;
  };
  for (const Case& c :
       {Case{"without consent", false, false, "modified_files_confirmation_required"},
        Case{"with consent, another file backed up", true, true, "unsafe_modified_file"},
        Case{"with consent, nothing backed up", true, false, "unsafe_target"}}) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so that what one plants does not reach the next.
    kovrix::test::TempDir tmp;
    auto ctx = test::codex_context(tmp.path(), test::disk_bundle(tmp.path(), kV1));
    stdfs::create_directories(ctx.target.root / kSkill / "inner");
    if (c.other_file_modified) write_file(ctx.target.root / kMcp, "mine");
    auto result = prepare_target(ctx, PrepareConsent{c.consent, false});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_TRUE(stdfs::is_directory(ctx.target.root / kSkill / "inner"));
    EXPECT_FALSE(stdfs::exists((ctx.target.root / kInstalledStateRel)));
    // Consent was given for this file, yet it stays as it was: one refused path stops the whole
    // operation.
    if (c.other_file_modified) {
      EXPECT_EQ(kovrix::test::read_text(ctx.target.root / kMcp), "mine");
    }
  }
}

TEST_F(PrepareTest, DowngradeIsRefusedBeforeTheModifiedFilesCheck) {
  ASSERT_TRUE(prepare(context(with(kV1, kMcp, "mcp v2"), "1.3.0")));
  auto ctx = context(kV1, "1.2.0");
  write_file(ctx.target.root / kSkill, "edited");

  // Consent to replace modified files does not stand in for consent to a downgrade: 1.2.0 over
  // 1.3.0 is refused although the first flag is set.
  auto refused = prepare(ctx, true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "downgrade_confirmation_required");
  EXPECT_EQ(refused.error().message,
            "На компьютере подготовлена более новая версия. Понижение требует отдельного "
            "подтверждения.");
  EXPECT_TRUE(refused.error().details.empty());

  auto outcome = prepare(ctx, true, true);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->status.installed_plugin_version, "1.2.0");
  EXPECT_EQ(kovrix::test::read_text(ctx.target.root / kMcp), "mcp v1");
}

TEST_F(PrepareTest, OnlyTheStateManifestsAreRewrittenWhenOnlyTheyDiffer) {
  auto ctx = context(kV1);
  ASSERT_TRUE(prepare(ctx));
  stdfs::remove((ctx.target.root / kManagedFilesRel));
#ifndef _WIN32  // the C++ library on Windows reports no hard-link counts
  // A second name for every plugin file: a file that is switched gets a new inode.
  for (const auto& [path, content] : kV1)
    stdfs::create_hard_link(ctx.target.root / path, tmp_.path() / std::to_string(path.size()));
#endif

  // Just one manifest is missing, yet this counts as work done: the message is kPrepared, not
  // kInPlace, and a second log record is written, with an empty path list.
  auto outcome = prepare(ctx);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->message, kPrepared);
  EXPECT_TRUE(outcome->changed_files.empty());
  EXPECT_EQ(outcome->backup_directory, std::nullopt);
#ifndef _WIN32
  // The two names are the installed one and the link in tmp_. A file replaced by an equal copy
  // would show a count of 1, which comparing contents would miss.
  for (const auto& [path, content] : kV1)
    EXPECT_EQ(stdfs::hard_link_count(ctx.target.root / path), 2u);
#endif
  EXPECT_TRUE(stdfs::exists((ctx.target.root / kManagedFilesRel)));
  auto log = lines_of(log_file(ctx));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(parse_json(log[1]).value()["relative_paths"], Json::array());
}

TEST_F(PrepareTest, StagedFileNotMatchingTheBundleLeavesTheTargetUntouched) {
  auto ctx = context(kV1);
  ASSERT_TRUE(prepare(ctx));
  const auto installed = target_files(ctx);
  auto update = context(with(kV1, kMcp, "mcp v2"), "1.3.0");
  // Altered after the bundle's metadata was made, so the staged copy no longer matches what the
  // bundle declares.
  write_file(update.bundle.folder / kMcp, "mcp v2 but altered");

  auto result = prepare(update);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "staging_validation_failed");
  EXPECT_EQ(result.error().message, "Проверка staging не прошла: " + kMcp);
  // Compares the target's own files only, because the failed run leaves a transaction folder
  // behind in the service folder.
  EXPECT_EQ(target_files(ctx), installed);
  // The journal-less transaction folder goes with the next recovery.
  ASSERT_TRUE(read_target_status(ctx));
  EXPECT_TRUE(stdfs::is_empty((ctx.target.root / kServiceFolderName) / "transactions"));
}

TEST_F(PrepareTest, UnknownFilesAreLeftAloneAndReported) {
  auto ctx = context(kV1);
  // Both files lie in folders that the bundle also uses, but the bundle does not list them.
  write_file(ctx.target.root / "plugins/kovrix/notes.md", "mine");
  write_file(ctx.target.root / "plugins/kovrix/skills/extra/SKILL.md", "my skill");

  auto outcome = prepare(ctx);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->preserved_files,
            (std::vector<std::string>{"plugins/kovrix/notes.md",
                                      "plugins/kovrix/skills/extra/SKILL.md"}));
  EXPECT_EQ(kovrix::test::read_text(ctx.target.root / "plugins/kovrix/notes.md"), "mine");
  EXPECT_EQ(outcome->status.unknown_files, outcome->preserved_files);
}

// The outer optional says whether a prepare was attempted at all, the inner result how it went. An
// empty optional must also leave the disk alone: here not even the target's root is created.
TEST_F(PrepareTest, PrepareIfInstalledTouchesOnlyATargetWithAState) {
  const FileSet project = {{"CLAUDE.md", "# Kovrix"}, {"instructions/tasks.md", "tasks"}};
  auto ctx = test::claude_context(tmp_.path(), test::disk_bundle(tmp_.path(), project));
  EXPECT_FALSE(prepare_if_installed(ctx).has_value());
  EXPECT_FALSE(stdfs::exists(ctx.target.root));

  // A folder at the state's path does not count as an installed state, and it is left in place,
  // still empty.
  stdfs::create_directories((ctx.target.root / kInstalledStateRel));
  EXPECT_FALSE(prepare_if_installed(ctx).has_value());
  EXPECT_TRUE(stdfs::is_empty((ctx.target.root / kInstalledStateRel)));
  stdfs::remove((ctx.target.root / kInstalledStateRel));

  ASSERT_TRUE(prepare(ctx));
  write_file(ctx.target.root / "CLAUDE.md", "edited by hand");
  auto refused = prepare_if_installed(ctx);
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().code, "modified_files_confirmation_required");
  // A missing file holds nothing of the user's to lose, so it is restored without consent, unlike
  // the edited one above.
  stdfs::remove(ctx.target.root / "CLAUDE.md");
  auto repaired = prepare_if_installed(ctx);
  ASSERT_TRUE(repaired && *repaired);
  EXPECT_EQ((*repaired)->changed_files, std::vector<std::string>{"CLAUDE.md"});
}

// The lock is held by this very thread, so a prepare that waited for it would hang the test. The
// error shows that prepare takes the same lock, and the missing plugin file that it wrote none
// before being refused.
TEST_F(PrepareTest, ASecondPrepareWhileTheLockIsHeldIsRefused) {
  auto ctx = context(kV1);
  auto lock = acquire_operation_lock(test::root_of(ctx));
  ASSERT_TRUE(lock);
  auto result = prepare(ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "operation_in_progress");
  EXPECT_FALSE(stdfs::exists(ctx.target.root / kMcp));
}

}  // namespace
}  // namespace kovrix::install
