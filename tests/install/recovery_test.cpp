/*
 * Tests what becomes of a target whose file switch was cut short: rolled back to the old content,
 * or finished if the last file had already been switched. The fixture lays out an installed target
 * and a staged transaction with its journal. A test then moves some journal entries by hand to
 * choose the crash point, may damage or edit something, and runs recovery directly or through a
 * status read. Checks cover file contents, the state manifests and whether the transaction folder
 * is still there. Refused recoveries are matched by exact error code, and most also by message.
 */
#include "install/recovery.hpp"

#include <gtest/gtest.h>

#include "install/fixture.hpp"
#include "install/operation.hpp"
#include "install/operation_lock.hpp"
#include "install/scan.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

using test::FileSet;
using test::write_file;

// The old and new sets share one path on purpose: CLAUDE.md is replaced and notes/b.md is new, so
// a rollback has one file to put back and one to delete. notes/a.md stays outside the transaction.
const FileSet kOld = {{"CLAUDE.md", "old claude"}, {"notes/a.md", "old a"}};
const FileSet kChanged = {{"CLAUDE.md", "new claude"}, {"notes/b.md", "new b"}};

// The new bundle's full listing: kChanged laid over kOld gives CLAUDE.md with "new claude",
// notes/a.md with "old a" and notes/b.md with "new b". Only the two files of kChanged are staged.
FileSet new_files() {
  FileSet files = kOld;
  for (const auto& [path, content] : kChanged) files[path] = content;
  return files;
}

// A Claude target holding kOld as installed, an active bundle adding and changing files, and
// a staged transaction towards it whose journal is on disk: the moment before the switch.
class InterruptedTransactionTest : public ::testing::Test {
 protected:
  // ctx_ is already built when this body runs. old_ctx uses the same directory, so version 1.0.0
  // is laid out in the very target that ctx_ then stages 1.1.0 for. The plan's journal gets four
  // entries: 0 is CLAUDE.md, 1 is notes/b.md, 2 the managed files manifest, 3 the installed state.
  InterruptedTransactionTest() {
    auto old_ctx = test::claude_context(dir_.path(), test::make_bundle(kOld, "1.0.0"));
    old_state_ = test::state_for(old_ctx.bundle);
    test::lay_out_installed(old_ctx, kOld, old_state_);
    plan_ = test::stage_transaction(ctx_, kChanged, test::state_for(ctx_.bundle));
    test::write_journal(ctx_, plan_);
  }
  std::string text(std::string_view rel) const {
    return kovrix::test::read_text(ctx_.target.root / rel);
  }
  bool exists(std::string_view rel) const {
    return std::filesystem::exists(ctx_.target.root / rel);
  }
  // Compares the installed state as serialized text too, so a rollback that restored the user's
  // files but left the new manifest in place would fail here.
  void expect_old_target() const {
    EXPECT_EQ(text("CLAUDE.md"), "old claude");
    EXPECT_EQ(text("notes/a.md"), "old a");
    EXPECT_FALSE(exists("notes/b.md"));
    EXPECT_EQ(text(kInstalledStateRel), serialize_state_manifest(old_state_));
  }
  // The ASSERT leaves only this helper, not the test calling it; it keeps error() from being read
  // on a successful result.
  void expect_error(const Result<void>& result, std::string_view code, std::string_view message) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, code);
    EXPECT_EQ(result.error().message, message);
  }
  // Rewrites the journal on disk after `change` edits it.
  template <class F>
  void edit_journal(F change) {
    // The edit lands in plan_ itself, so later switch_by_hand calls work from the changed entries,
    // and a further edit builds on this one unless plan_.journal is reset first.
    change(plan_.journal);
    std::filesystem::remove(test::folder_path(ctx_, plan_) / "journal.json");
    test::write_journal(ctx_, plan_);
  }

  // Must stay declared before ctx_, whose initializer calls dir_.path(): members are initialized
  // in declaration order.
  kovrix::test::TempDir dir_;
  OperationContext ctx_ =
      test::claude_context(dir_.path(), test::make_bundle(new_files(), "1.1.0"));
  InstalledState old_state_;
  TransactionPlan plan_;
};

TEST(RecoveryTest, NoTransactionsFolderChangesNothing) {
  kovrix::test::TempDir dir;
  auto ctx =
      test::codex_context(dir.path(), test::make_bundle({{"plugins/kovrix/.mcp.json", "x"}}));
  // The service folder exists but the transactions folder in it does not. Recovery must accept
  // that as nothing to do, and must not create the folder as a side effect.
  std::filesystem::create_directories((ctx.target.root / kServiceFolderName));
  EXPECT_TRUE(recover_transactions(ctx, test::root_of(ctx)).has_value());
  EXPECT_FALSE(std::filesystem::exists(ctx.target.root / kTransactionsRel));
}

// With no journal there is nothing to roll back by, so the staged files are simply dropped. Just
// this transaction's folder goes; the transactions folder around it stays.
TEST_F(InterruptedTransactionTest, FolderWithoutJournalIsDeletedAndTheTargetUntouched) {
  std::filesystem::remove(test::folder_path(ctx_, plan_) / "journal.json");
  ASSERT_TRUE(recover_transactions(ctx_, test::root_of(ctx_)).has_value());
  EXPECT_FALSE(std::filesystem::exists(test::folder_path(ctx_, plan_)));
  EXPECT_TRUE(std::filesystem::is_directory(ctx_.target.root / kTransactionsRel));
  expect_old_target();
}

TEST_F(InterruptedTransactionTest, TwoSwitchedFilesAreRolledBackByTheNextStatusRead) {
  // Both content files are switched and neither manifest is, so the installed state still
  // describes 1.0.0. Rolling back returns CLAUDE.md and deletes notes/b.md, which had no earlier
  // content.
  test::switch_by_hand(ctx_, plan_, 0);
  test::switch_by_hand(ctx_, plan_, 1);
  // No explicit recovery call: the status read has to recover the target first, and then report on
  // the result.
  auto status = read_status_locked(ctx_);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  expect_old_target();
  EXPECT_FALSE(std::filesystem::exists(test::folder_path(ctx_, plan_)));
  // The pre-transaction state, judged against the new bundle.
  EXPECT_EQ(status->installed_plugin_version, "1.0.0");
  // The restored state says 1.0.0 while ctx_ carries bundle 1.1.0, hence an update is due.
  EXPECT_TRUE(status->update_required);
}

// The user edits a file after the crash, before anything ran again. A switched file's edit
// goes into a backup folder before the old content returns, and the log names the copy; an
// edit of a file the switch never reached stays in place. Nothing the user wrote is deleted.
TEST_F(InterruptedTransactionTest, EditsMadeAfterTheCrashSurviveTheRollback) {
  test::switch_by_hand(ctx_, plan_, 0);  // CLAUDE.md switched; notes/b.md not yet
  write_file(ctx_.target.root / "CLAUDE.md", "edited after the crash");
  write_file(ctx_.target.root / "notes/a.md", "a edited too");
  auto status = read_status_locked(ctx_);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(text("CLAUDE.md"), "old claude");
  EXPECT_EQ(text("notes/a.md"), "a edited too");
  EXPECT_FALSE(std::filesystem::exists(test::folder_path(ctx_, plan_)));

  const auto backups = (ctx_.target.root / kServiceFolderName) / "backups";
  ASSERT_TRUE(std::filesystem::is_directory(backups));
  std::vector<std::string> copies;
  // The backup folder's name is not known beforehand, so it is taken from the listing and used to
  // build the relative path expected in the log.
  for (const auto& folder : std::filesystem::directory_iterator(backups)) {
    copies.push_back(kovrix::test::read_text(folder.path() / "CLAUDE.md"));
    const auto log =
        kovrix::test::read_text((ctx_.target.root / kServiceFolderName) / "logs/installer.jsonl");
    EXPECT_NE(log.find("\"operation\":\"rollback\""), std::string::npos) << log;
    const auto copy_rel =
        std::string(kBackupsRel) + "/" + folder.path().filename().string() + "/CLAUDE.md";
    EXPECT_NE(log.find(copy_rel), std::string::npos) << log;
  }
  // Comparing the whole list also catches an empty backups folder, where the loop body and its
  // checks would never run.
  EXPECT_EQ(copies, std::vector<std::string>{"edited after the crash"});
}

// The installed state is the last entry. Once its new version is in place, the files before it are
// too, so recovery keeps the new content and only removes the transaction folder.
TEST_F(InterruptedTransactionTest, SwitchedInstalledStateMeansComplete) {
  for (std::size_t n = 0; n < plan_.journal.entries.size(); ++n)
    test::switch_by_hand(ctx_, plan_, n);
  ASSERT_TRUE(recover_transactions(ctx_, test::root_of(ctx_)).has_value());
  EXPECT_FALSE(std::filesystem::exists(test::folder_path(ctx_, plan_)));
  EXPECT_EQ(text("CLAUDE.md"), "new claude");
  EXPECT_EQ(text("notes/b.md"), "new b");
  EXPECT_EQ(text(kInstalledStateRel), serialize_state_manifest(test::state_for(ctx_.bundle)));
}

// Older versions staged the state manifests in prepared/; their journals still recover.
TEST_F(InterruptedTransactionTest, AJournalStagingTheManifestsInPreparedStillRecovers) {
  const std::size_t count = plan_.journal.entries.size();
  edit_journal([&](TransactionJournal& journal) {
    // The two manifests are the last entries, so with four entries this visits 2 and 3.
    for (std::size_t n = count - 2; n < count; ++n) {
      auto& entry = journal.entries[n];
      // Swaps the first path component for "prepared" and keeps the rest: "x/state.json" would
      // become "prepared/state.json".
      const std::string old_layout =
          "prepared/" + entry.prepared.substr(entry.prepared.find('/') + 1);
      // The staged file moves along with its journal path. The rename has to come before the
      // assignment below, since it still needs the old value of entry.prepared as its source.
      std::filesystem::rename(test::folder_path(ctx_, plan_) / entry.prepared,
                              test::folder_path(ctx_, plan_) / old_layout);
      entry.prepared = old_layout;
    }
  });
  for (std::size_t n = 0; n < count; ++n) test::switch_by_hand(ctx_, plan_, n);
  ASSERT_TRUE(recover_transactions(ctx_, test::root_of(ctx_)).has_value());
  EXPECT_FALSE(std::filesystem::exists(test::folder_path(ctx_, plan_)));
  EXPECT_EQ(text(kInstalledStateRel), serialize_state_manifest(test::state_for(ctx_.bundle)));
}

// The crash falls inside the last switch: the old installed state has left its place and the new
// one has not arrived. The new state is absent, so the transaction is not complete and all four
// entries go back, including the managed files manifest already switched.
TEST_F(InterruptedTransactionTest, InstalledStateMovedAsideIsPutBack) {
  for (std::size_t n = 0; n + 1 < plan_.journal.entries.size(); ++n)
    test::switch_by_hand(ctx_, plan_, n);
  // The final true stops the switch halfway, after the old file is moved aside, which the ASSERT
  // below confirms.
  test::switch_by_hand(ctx_, plan_, plan_.journal.entries.size() - 1, true);
  ASSERT_FALSE(exists(kInstalledStateRel));
  ASSERT_TRUE(recover_transactions(ctx_, test::root_of(ctx_)).has_value());
  expect_old_target();
  EXPECT_EQ(text(kManagedFilesRel),
            serialize_state_manifest(ManagedFilesState{1, old_state_.managed_files}));
}

// Rollback would normally delete notes/b.md, as the old target had none. Here its content is not
// what the transaction put there, so it stays, while CLAUDE.md is still restored and recovery
// succeeds.
TEST_F(InterruptedTransactionTest, ANewFileTheUserReplacedIsLeftAlone) {
  test::switch_by_hand(ctx_, plan_, 0);
  test::switch_by_hand(ctx_, plan_, 1);
  std::filesystem::remove(ctx_.target.root / "notes/b.md");
  write_file(ctx_.target.root / "notes/b.md", "the user's own");
  ASSERT_TRUE(recover_transactions(ctx_, test::root_of(ctx_)).has_value());
  EXPECT_EQ(text("notes/b.md"), "the user's own");
  EXPECT_EQ(text("CLAUDE.md"), "old claude");
}

TEST_F(InterruptedTransactionTest, AChangedBackupStopsEveryLaterOperation) {
  test::switch_by_hand(ctx_, plan_, 0);
  // previous/0 holds the old content of entry 0, CLAUDE.md. Altered, it no longer matches what the
  // journal recorded, and must not be put back as the original.
  std::filesystem::remove(test::folder_path(ctx_, plan_) / "previous/0");
  write_file(test::folder_path(ctx_, plan_) / "previous/0", "tampered");
  // The second round shows that the first failure did not clear the journal: a status read keeps
  // failing instead of reporting on a half-switched target.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto status = read_status_locked(ctx_);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().code, "rollback_unsafe_previous");
    EXPECT_EQ(status.error().message, "Rollback обнаружил изменённый backup: CLAUDE.md");
  }
  EXPECT_TRUE(std::filesystem::exists(test::folder_path(ctx_, plan_) / "journal.json"));
}

TEST_F(InterruptedTransactionTest, OldContentGoneFromBothPlacesIsReported) {
  // CLAUDE.md is moved aside without its replacement, so previous/0 is the sole copy of the old
  // content until the next line removes it.
  test::switch_by_hand(ctx_, plan_, 0, true);
  std::filesystem::remove(test::folder_path(ctx_, plan_) / "previous/0");
  expect_error(recover_transactions(ctx_, test::root_of(ctx_)), "rollback_missing_previous",
               "Rollback не нашёл исходный файл: CLAUDE.md");
}

TEST_F(InterruptedTransactionTest, BadJournalsAreRefusedWithTheirExactErrors) {
  const std::string paths = "Transaction journal содержит небезопасные пути или hashes.";
  struct Case {
    std::string name;
    std::function<void(TransactionJournal&)> change;
    std::string code, message;
  };
  // Each case breaks one rule of an otherwise valid journal. Indices follow the staged order: 0
  // CLAUDE.md, 1 the new notes/b.md, 2 and 3 the manifests. Thus a previous digest on entry 1 is
  // wrong because that file had no earlier content.
  const std::vector<Case> cases = {
      {"schema 2", [](auto& j) { j.schema_version = 2; }, "unsupported_transaction_schema",
       "Нельзя безопасно восстановить неизвестную версию транзакции."},
      {"upper-case bundle digest", [](auto& j) { j.target_bundle_sha256 = std::string(64, 'A'); },
       "unsafe_transaction", "Transaction journal содержит некорректный bundle SHA-256."},
      {"state manifests not last", [](auto& j) { std::swap(j.entries[2], j.entries[3]); },
       "unsafe_transaction",
       "State manifests должны завершать транзакцию в установленном порядке."},
      {"a single entry", [](auto& j) { j.entries.erase(j.entries.begin(), j.entries.end() - 1); },
       "unsafe_transaction",
       "State manifests должны завершать транзакцию в установленном порядке."},
      {"wrong previous number", [](auto& j) { j.entries[2].previous = "previous/7"; },
       "unsafe_transaction", paths},
      {"a path the target's rule refuses",
       [](auto& j) {
         // Target and prepared are changed together, so the two still agree and the path itself is
         // what gets refused: it lies in the installer's own service folder.
         j.entries[0].target = ".kovrix-installer/operation.lock";
         j.entries[0].prepared = "prepared/.kovrix-installer/operation.lock";
       },
       "unsafe_transaction", paths},
      {"an unsafe target path",
       [](auto& j) {
         // The first ".." undoes "notes" and the second climbs above the target root, so the path
         // would name escape.md beside the target.
         j.entries[0].target = "notes/../../escape.md";
         j.entries[0].prepared = "prepared/notes/../../escape.md";
       },
       "unsafe_transaction", paths},
      {"a target twice",
       [](auto& j) {
         j.entries[1].target = j.entries[0].target;
         j.entries[1].prepared = j.entries[0].prepared;
       },
       "unsafe_transaction", paths},
      {"previous digest of a new file",
       [](auto& j) { j.entries[1].previous_sha256 = std::string(64, 'a'); }, "unsafe_transaction",
       paths},
      {"upper-case new digest", [](auto& j) { j.entries[0].new_sha256 = std::string(64, 'F'); },
       "unsafe_transaction", paths},
  };
  const auto original = plan_.journal;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from the untouched journal; otherwise the edits of earlier cases would pile up
    // and hide which rule was broken.
    plan_.journal = original;
    edit_journal(c.change);
    expect_error(recover_transactions(ctx_, test::root_of(ctx_)), c.code, c.message);
    // A refused journal stays on disk, so the unfinished transaction is not forgotten.
    EXPECT_TRUE(std::filesystem::exists(test::folder_path(ctx_, plan_) / "journal.json"));
  }
  std::filesystem::remove(test::folder_path(ctx_, plan_) / "journal.json");
  // Well-formed JSON with a known schema version but none of the other fields is reported as
  // invalid_json, not as an unsafe transaction.
  write_file(test::folder_path(ctx_, plan_) / "journal.json", "{\"schema_version\":1}");
  EXPECT_EQ(recover_transactions(ctx_, test::root_of(ctx_)).error().code, "invalid_json");
}

// A crash followed by a self-update or a new content release: the active bundle no longer
// lists what the journal switched, and the journal is rolled back all the same.
TEST_F(InterruptedTransactionTest, AJournalOfAnotherBundleIsStillRolledBack) {
  test::switch_by_hand(ctx_, plan_, 0);
  test::switch_by_hand(ctx_, plan_, 1);
  // Same directory, so the same target, but its bundle lists only OTHER.md. Rollback has to go by
  // the journal and the previous copies rather than by the active bundle's file list.
  auto later = test::claude_context(dir_.path(), test::make_bundle({{"OTHER.md", "x"}}, "2.0.0"));
  ASSERT_TRUE(recover_transactions(later, test::root_of(later)).has_value());
  expect_old_target();
  EXPECT_FALSE(std::filesystem::exists(test::folder_path(ctx_, plan_)));
}

// A folder named journal.json must not pass for a missing journal, which would get the whole
// transaction folder deleted.
TEST_F(InterruptedTransactionTest, JournalReplacedByAFolderIsRefused) {
  std::filesystem::remove(test::folder_path(ctx_, plan_) / "journal.json");
  std::filesystem::create_directory(test::folder_path(ctx_, plan_) / "journal.json");
  expect_error(recover_transactions(ctx_, test::root_of(ctx_)), "unsafe_transaction",
               "Transaction journal заменён ссылкой или каталогом.");
}

TEST(RecoveryTest, AStrayFileInTheTransactionsFolderIsRefused) {
  kovrix::test::TempDir dir;
  auto ctx = test::claude_context(dir.path(), test::make_bundle({{"CLAUDE.md", "x"}}));
  // The stray file lies directly in the transactions folder, where the transactions' own folders
  // are expected. Recovery stops with an error rather than skipping it.
  write_file(ctx.target.root / kTransactionsRel / "stray.txt", "x");
  auto result = recover_transactions(ctx, test::root_of(ctx));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "unsafe_transaction");
  EXPECT_EQ(result.error().message, "В каталоге транзакций найден неизвестный объект.");
}

TEST(RecoveryTest, TransactionsFolderReplacedByAFileIsRefused) {
  kovrix::test::TempDir dir;
  auto ctx = test::claude_context(dir.path(), test::make_bundle({{"CLAUDE.md", "x"}}));
  // Unlike a missing transactions folder, which means nothing to do, a plain file at its path is
  // an error, with a code of its own.
  write_file(ctx.target.root / kTransactionsRel, "not a folder");
  auto result = recover_transactions(ctx, test::root_of(ctx));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "unsafe_transaction_root");
  EXPECT_EQ(result.error().message, "Каталог транзакций заменён ссылкой или файлом.");
}

}  // namespace
}  // namespace kovrix::install
