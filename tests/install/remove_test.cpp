/*
 * Exercises the removal of prepared files on a real temporary folder, through remove_target and
 * through the separate steps a crash can fall between. The fixture puts a four-file bundle on disk
 * and builds a Codex context over it; most tests then prepare the target, disturb it, remove, and
 * compare file contents, messages, log and state manifests. The step tests drive a RemovalRun by
 * hand: they create its folder, call move_out_unchanged_files, then possibly retire or replace the
 * state manifests, and finally restore or recover. The same run object goes through these calls,
 * since it records what has been moved.
 */
#include "install/remove.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "install/disk_bundle.hpp"
#include "install/operation_lock.hpp"
#include "install/prepare.hpp"
#include "install/removal_folder.hpp"
#include "install/scan.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

namespace stdfs = std::filesystem;
using test::FileSet;
using test::write_file;

// The three texts are compared whole with the outcome's message, and they tell the results apart:
// nothing was there to remove, everything went, or some files were kept.
constexpr const char* kNothing = "Подготовленных файлов нет.";
constexpr const char* kRemoved =
    "Подготовленные файлы удалены. Плагин и OAuth в Codex не изменялись.";
constexpr const char* kPartly = "Неизменённые файлы удалены. Изменённые файлы сохранены.";
const std::string kMarketplace = ".agents/plugins/marketplace.json";
const std::string kMcp = "plugins/kovrix/.mcp.json";
const std::string kIcon = "plugins/kovrix/assets/icon.svg";
const std::string kSkill = "plugins/kovrix/skills/demo/SKILL.md";
// Built from the strings above, so it has to stay below them: objects at namespace scope in one
// source file are initialised in the order of their definitions.
const FileSet kFiles = {
    {kMarketplace, "{\"plugins\":[]}"}, {kMcp, "mcp"}, {kIcon, "<svg/>"}, {kSkill, "# demo"}};
// The order matters: changed_files and run.removed are compared with it as lists, and one test
// indexes managed_files by it (1 is kMcp, 2 is kIcon).
const std::vector<std::string> kAll = {kMarketplace, kMcp, kIcon, kSkill};

class RemoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = test::codex_context(tmp_.path(), test::disk_bundle(tmp_.path(), kFiles));
  }
  // A failed ASSERT leaves only this helper, not the calling test, which would go on with an
  // unprepared target.
  void prepare() {
    auto outcome = prepare_target(ctx_, {});
    ASSERT_TRUE(outcome) << outcome.error().message;
  }
  // Unlinking first gives the path a new file instead of writing into the installed one. A path
  // that does not exist is no error for remove.
  void edit(const std::string& path, const std::string& content) {
    stdfs::remove(root() / path);
    write_file(root() / path, content);
  }
  const stdfs::path& root() const { return ctx_.target.root; }
  // Counts line ends, so a last line without one would not be counted. A log that was never
  // created counts as 0.
  std::size_t log_lines() const {
    const auto log = (ctx_.target.root / kServiceFolderName) / "logs" / "installer.jsonl";
    if (!stdfs::exists(log)) return 0;
    auto text = kovrix::test::read_text(log);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // Only the inner optional is handed on; value() takes for granted that the read itself
  // succeeded. Callers check or dereference the optional themselves.
  std::optional<InstalledState> state() const {
    return read_installed_state(test::root_of(ctx_), kInstalledStateRel, ctx_.target.path_rule)
        .value();
  }

  // Declared before the context, so it is destroyed after it.
  kovrix::test::TempDir tmp_;
  OperationContext ctx_;
};

TEST_F(RemoveTest, NothingPreparedMovesAndLogsNothing) {
  auto outcome = remove_target(ctx_);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->message, kNothing);
  EXPECT_TRUE(outcome->changed_files.empty());
  EXPECT_TRUE(outcome->preserved_files.empty());
  // With nothing to move, not even the parent folder for moved-out files may be created.
  EXPECT_FALSE(stdfs::exists((ctx_.target.root / kServiceFolderName) / "removals"));
  EXPECT_EQ(log_lines(), 0u);
}

TEST_F(RemoveTest, AllUnchangedRemovesEverythingAndPrunesThePluginFolders) {
  prepare();
  // The backup ends in the same relative path as a managed file. It has to survive, because
  // removal works on the target paths and not on their copies below the service folder.
  write_file(root() / ".kovrix-installer/backups/20260101T000000Z-x" / kMcp, "kept backup");

  auto outcome = remove_target(ctx_);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->message, kRemoved);
  EXPECT_EQ(outcome->changed_files, kAll);
  EXPECT_TRUE(outcome->preserved_files.empty());
  EXPECT_EQ(outcome->backup_directory, std::nullopt);
  EXPECT_EQ(outcome->status.phase, InstallPhase::not_prepared);

  // Both state manifests go along with the files; without them the target counts as not prepared.
  for (const char* gone :
       {"plugins/kovrix/assets", ".agents", ".kovrix-installer/managed-files.json",
        ".kovrix-installer/installed-state.json"})
    EXPECT_FALSE(stdfs::exists(root() / gone)) << gone;
  // Only the fixed plugin folders are pruned; an emptied skill folder stays, and with it its
  // parents.
  EXPECT_TRUE(stdfs::is_empty(root() / "plugins/kovrix/skills/demo"));
  // The lock file outlives the operation, and the removals folder stays as an empty parent: the
  // run's own folder inside it is gone.
  EXPECT_TRUE(stdfs::exists((ctx_.target.root / kServiceFolderName) / "operation.lock"));
  EXPECT_TRUE(stdfs::is_empty((ctx_.target.root / kServiceFolderName) / "removals"));
  EXPECT_EQ(kovrix::test::read_text(root() / ".kovrix-installer/backups/20260101T000000Z-x" / kMcp),
            "kept backup");
  // Two is the total for the preparation and the removal together. The repeated removal below
  // finds no state and must leave the count at 2.
  EXPECT_EQ(log_lines(), 2u);

  auto again = remove_target(ctx_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message, kNothing);
  EXPECT_EQ(log_lines(), 2u);
}

TEST_F(RemoveTest, ChangedFilesStayManagedAndEverythingElseGoes) {
  prepare();
  // Copied before anything is disturbed, as the reference for the reduced state further down.
  const auto installed = *state();
  edit(kMcp, "my settings");
  stdfs::remove(root() / kIcon);
  // A folder now stands where the icon was, with another folder inside it. Removal must treat it
  // as changed content and must not delete it recursively.
  stdfs::create_directories(root() / kIcon / "inside");
  stdfs::remove(root() / kMarketplace);  // deleted by the user: neither removed nor preserved
  write_file(root() / "plugins/kovrix/notes.md", "not ours");

  auto outcome = remove_target(ctx_);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->message, kPartly);
  // Of the four managed files one is removed, two are preserved, and the deleted marketplace file
  // appears in neither list.
  EXPECT_EQ(outcome->changed_files, std::vector<std::string>{kSkill});
  EXPECT_EQ(outcome->preserved_files, (std::vector<std::string>{kMcp, kIcon}));

  EXPECT_EQ(kovrix::test::read_text(root() / kMcp), "my settings");
  EXPECT_TRUE(stdfs::is_directory(root() / kIcon / "inside"));
  EXPECT_EQ(kovrix::test::read_text(root() / "plugins/kovrix/notes.md"), "not ours");
  EXPECT_FALSE(stdfs::exists(root() / kSkill));

  auto reduced = state();
  ASSERT_TRUE(reduced);
  InstalledState expected = installed;
  // Indexes 1 and 2 are kMcp and kIcon, the two paths still occupied by changed content. The
  // missing marketplace file is dropped from the state as well.
  expected.managed_files = {installed.managed_files[1], installed.managed_files[2]};
  EXPECT_EQ(*reduced, expected);  // installed_at and every other member kept
  // The two manifests have to be reduced together: managed-files.json is read back against the new
  // state, so replacing just one of them would fail here.
  EXPECT_TRUE(read_managed_files(test::root_of(ctx_), kManagedFilesRel, *reduced));
  EXPECT_TRUE(stdfs::is_empty((ctx_.target.root / kServiceFolderName) / "removals"));

  // What stays is reported as the user's, and a second removal keeps it.
  auto again = remove_target(ctx_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->message, kPartly);
  // The reduced state still lists two paths and neither matches its record, so there is nothing to
  // move, yet the message stays the partial one.
  EXPECT_TRUE(again->changed_files.empty());
  EXPECT_EQ(again->preserved_files, (std::vector<std::string>{kMcp, kIcon}));
}

TEST_F(RemoveTest, MissingManagedFilesJsonStopsBeforeAnythingMoves) {
  prepare();
  // installed-state.json stays, so the target still counts as installed, but its partner can no
  // longer confirm the file list.
  stdfs::remove((ctx_.target.root / kManagedFilesRel));
  auto outcome = remove_target(ctx_);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "managed_state_inconsistent");
  EXPECT_EQ(outcome.error().message,
            "Удаление остановлено: managed-files.json отсутствует или не совпадает с "
            "installed-state.json. Сначала восстановите состояние.");
  for (const auto& [path, content] : kFiles)
    EXPECT_EQ(kovrix::test::read_text(root() / path), content);
  // The check comes before the run's folder is made, so a refusal leaves no trace there.
  EXPECT_FALSE(stdfs::exists((ctx_.target.root / kServiceFolderName) / "removals"));
}

// installed-state.json turning into a folder after the scan is only found when it is retired:
// everything moved so far goes back.
TEST_F(RemoveTest, StateManifestReplacedByAFolderMovesEverythingBack) {
  prepare();
  const auto before = test::files_below(root());
  const auto installed = *state();
  RemovalRun run;
  // The folder is relative to the target root, which is why the root is put in front of it for
  // direct disk access.
  run.folder = ".kovrix-installer/removals/run";
  stdfs::create_directories(root() / run.folder);

  ASSERT_TRUE(move_out_unchanged_files(test::root_of(ctx_), installed, run));
  EXPECT_EQ(run.removed, kAll);
  // Kept so that the test can put the manifest back itself: once a folder has taken its place, the
  // original is gone from disk.
  const auto state_text = kovrix::test::read_text((ctx_.target.root / kInstalledStateRel));
  stdfs::remove((ctx_.target.root / kInstalledStateRel));
  stdfs::create_directories((ctx_.target.root / kInstalledStateRel));

  auto retired = retire_state_manifests(test::root_of(ctx_), run);
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error().code, "unsafe_state_file");
  EXPECT_EQ(retired.error().message, "State manifest заменён ссылкой или каталогом.");
  // run.moved is the record of the moves, and undoing needs nothing else from the run.
  ASSERT_TRUE(restore_moved_entries(test::root_of(ctx_), run.moved));
  // The folder that took the manifest's place is not the installer's, so the restore leaves it
  // alone. It is empty, which lets the plain remove below succeed.
  EXPECT_TRUE(stdfs::is_directory((ctx_.target.root / kInstalledStateRel)));
  stdfs::remove((ctx_.target.root / kInstalledStateRel));
  write_file((ctx_.target.root / kInstalledStateRel), state_text);
  EXPECT_EQ(test::files_below(root()), before);
}

// A removal that a crash interrupted is finished when installed-state.json had already gone,
// and undone otherwise.
TEST_F(RemoveTest, AnInterruptedRemovalIsUndoneOrFinished) {
  for (bool retired : {false, true}) {
    SCOPED_TRACE(retired ? "state retired" : "files moved out only");
    kovrix::test::TempDir tmp;
    auto ctx = test::codex_context(tmp.path(), test::disk_bundle(tmp.path(), kFiles));
    ASSERT_TRUE(prepare_target(ctx, {}));
    const auto before = test::files_below(ctx.target.root);
    RemovalRun run;
    run.folder = ".kovrix-installer/removals/crashed";
    stdfs::create_directories(ctx.target.root / run.folder);
    auto installed =
        read_installed_state(test::root_of(ctx), kInstalledStateRel, ctx.target.path_rule).value();
    ASSERT_TRUE(move_out_unchanged_files(test::root_of(ctx), *installed, run));
    // The crash is played by simply stopping here. With the manifests still in place recovery has
    // to undo; once they are retired it has to finish.
    if (retired) {
      ASSERT_TRUE(retire_state_manifests(test::root_of(ctx), run));
    }

    ASSERT_TRUE(recover_removals(ctx, test::root_of(ctx)));
    EXPECT_FALSE(stdfs::exists(ctx.target.root / run.folder));
    if (retired) {
      for (const auto& [path, content] : test::files_below(ctx.target.root))
        EXPECT_TRUE(path == kOperationLockRel || path.starts_with(".kovrix-installer/logs/"))
            << path;
      EXPECT_FALSE(stdfs::exists(ctx.target.root / ".agents"));
    } else {
      EXPECT_EQ(test::files_below(ctx.target.root), before);
    }
  }
}

// A crash between the two renames of the reduced installed-state.json, and neither that
// manifest nor one moved-out file can go back (a folder stands at the one, the user's file at
// the other): both stay in the removal folder, and the log names each, so the installed files
// never lose their only record.
TEST_F(RemoveTest, RecoveryKeepsTheStateItCannotPutBack) {
  prepare();
  const auto state_text = kovrix::test::read_text((ctx_.target.root / kInstalledStateRel));
  // One edited file makes this a partial removal: the other three are moved out and the state is
  // reduced to the icon instead of being retired.
  edit(kIcon, "my icon");
  RemovalRun run;
  run.folder = ".kovrix-installer/removals/crashed";
  stdfs::create_directories(root() / run.folder);
  const auto installed = *state();
  ASSERT_TRUE(move_out_unchanged_files(test::root_of(ctx_), installed, run));
  ASSERT_TRUE(replace_state_manifests(test::root_of(ctx_), installed, run));
  // Takes back the second of the two renames: the old manifest is already aside as old-state-1,
  // the new one is not yet in place.
  stdfs::rename((ctx_.target.root / kInstalledStateRel),
                root() / run.folder / "new-installed.json");
  stdfs::create_directories((ctx_.target.root / kInstalledStateRel) / "made-meanwhile");
  // Occupies the path of a moved-out file, so recovery would have to overwrite the user's text to
  // put "mcp" back.
  write_file(root() / kMcp, "written after the crash");

  ASSERT_TRUE(recover_removals(ctx_, test::root_of(ctx_)));
  EXPECT_EQ(kovrix::test::read_text(root() / run.folder / "old-state-1"), state_text);
  EXPECT_EQ(kovrix::test::read_text(root() / run.folder / "files" / kMcp), "mcp");
  EXPECT_EQ(kovrix::test::read_text(root() / kMcp), "written after the crash");
  // Nothing stands in this file's way, so it goes back although two other entries cannot.
  EXPECT_EQ(kovrix::test::read_text(root() / kSkill), "# demo");
  EXPECT_TRUE(stdfs::exists(root() / run.folder / "kept"));
  const auto log =
      kovrix::test::read_text((ctx_.target.root / kServiceFolderName) / "logs/installer.jsonl");
  for (const std::string& kept : {run.folder + "/old-state-1", run.folder + "/files/" + kMcp})
    EXPECT_NE(log.find(kept), std::string::npos) << kept << "\n" << log;
}

// A removal folder of an earlier version holds its moved-out files at the top: it is still
// put back, and only the paths its installed state lists go back.
TEST_F(RemoveTest, RecoveryReadsTheEarlierLayoutAndRestoresOnlyListedPaths) {
  prepare();
  const auto before = test::files_below(root());
  const auto folder = root() / ".kovrix-installer/removals/earlier";
  // Just two of the four files are moved, directly below the run folder and not below "files".
  // Their parents are made first because rename does not create them.
  for (const auto& path : {kMcp, kSkill}) {
    stdfs::create_directories((folder / path).parent_path());
    stdfs::rename(root() / path, folder / path);
  }
  write_file(folder / "plugins/kovrix/planted.md", "never managed");

  ASSERT_TRUE(recover_removals(ctx_, test::root_of(ctx_)));
  // Not const, because operator[] is used below: a path that is missing yields an empty text,
  // which differs from the content expected there.
  auto now = test::files_below(root());
  for (const auto& [path, content] : before) {
    // Recovery may write to the log, so its text is not compared.
    if (path.starts_with(".kovrix-installer/logs/")) continue;
    EXPECT_EQ(now[path], content) << path;
  }
  EXPECT_FALSE(stdfs::exists(root() / "plugins/kovrix/planted.md"));
  // The unlisted file is neither restored nor deleted; it stays where it was found.
  EXPECT_EQ(kovrix::test::read_text(folder / "plugins/kovrix/planted.md"), "never managed");
}

// The Claude project has no plugin folders of the installer's: empty ones there are the
// user's and stay.
TEST(RemoveClaudeTest, OnlyTheFoldersOfTheTargetsBundleArePruned) {
  kovrix::test::TempDir tmp;
  const FileSet files = {{"CLAUDE.md", "# project"}, {"notes/a.md", "a"}};
  auto ctx = test::claude_context(tmp.path(), test::disk_bundle(tmp.path(), files));
  ASSERT_TRUE(prepare_target(ctx, {}));
  // The same paths are pruned for a Codex target. Here they are made after the preparation, so
  // they do not belong to this bundle.
  for (const char* mine : {"plugins/kovrix/assets", ".agents/plugins"})
    stdfs::create_directories(ctx.target.root / mine);
  auto outcome = remove_target(ctx);
  ASSERT_TRUE(outcome) << outcome.error().message;
  for (const char* mine : {"plugins/kovrix/assets", ".agents/plugins"})
    EXPECT_TRUE(stdfs::is_directory(ctx.target.root / mine)) << mine;
  EXPECT_FALSE(stdfs::exists(ctx.target.root / "CLAUDE.md"));
}

}  // namespace
}  // namespace kovrix::install
