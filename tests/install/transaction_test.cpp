/*
 * Tests that a prepared set of files replaces an installed one as a whole or not at all. A
 * Scenario holds a target with the old files and a context for the new bundle; stage() lays the
 * new files into a transaction folder and returns the plan, whose journal lists each replacement
 * in switch order. commit_transaction then switches the entries, and snapshots of the target are
 * compared with the complete old or new file set. Failures come from spoiled staged files, from
 * targets changed by others, and from child processes ended in mid-commit, after which
 * recover_transactions has to clean up.
 */
#include "install/transaction.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <functional>

#include "install/fixture.hpp"
#include "install/operation.hpp"
#include "install/operation_lock.hpp"
#include "install/recovery.hpp"
#include "install/scan.hpp"
#include "platform/fault.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

using test::FileSet;
using test::write_file;

const FileSet kOld = {{".agents/plugins/marketplace.json", "{\"plugins\":[]}"},
                      {"plugins/kovrix/.mcp.json", "mcp v1"},
                      {"plugins/kovrix/skills/demo/SKILL.md", "# demo"}};
// The three files a move from kOld to kNew replaces or adds, in switch order.
const FileSet kChanged = {{"plugins/kovrix/.mcp.json", "mcp v2"},
                          {"plugins/kovrix/assets/icon.svg", "<svg/>"},
                          {"plugins/kovrix/skills/demo/SKILL.md", "# demo 2"}};

// Gives four files: the marketplace file as it was, two with new content and the added icon.
FileSet new_files() {
  FileSet files = kOld;
  for (const auto& [path, content] : kChanged) files[path] = content;
  return files;
}

// Every regular file under a target root, except what belongs to the running machinery.
using Snapshot = std::map<std::string, std::string>;
// Folders are not recorded, so a folder left behind empty goes unnoticed here; tests that care
// check for it separately. The state manifests are included, so equal snapshots mean equal
// manifests too.
Snapshot snapshot(const std::filesystem::path& root) {
  Snapshot out;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    // generic_string gives forward slashes on Windows as well, which the comparisons below rely
    // on.
    const auto rel = it->path().lexically_relative(root).generic_string();
    if (rel == ".kovrix-installer/transactions" || rel == ".kovrix-installer/logs") {
      // Has to be called while the iterator still stands on the folder: it keeps the next
      // increment from descending into it.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && rel != kOperationLockRel)
      out[rel] = kovrix::test::read_text(it->path());
  }
  return out;
}

// A target holding kOld as installed, and a context whose active bundle is kNew.
class Scenario {
 public:
  // Both contexts use the same base and so the same target root; they differ in the bundle alone.
  // The old files are laid out first and recorded before any test touches them.
  explicit Scenario(const std::filesystem::path& base)
      : ctx_(test::codex_context(base, test::make_bundle(new_files(), "1.3.0"))) {
    auto old_ctx = test::codex_context(base, test::make_bundle(kOld, "1.2.0"));
    test::lay_out_installed(old_ctx, kOld, test::state_for(old_ctx.bundle));
    old_ = snapshot(ctx_.target.root);
    // The new layout is made in a separate folder to learn what a finished switch should look
    // like. That folder disappears when the constructor ends; the snapshot keeps contents under
    // relative paths, so it can still be compared with this target.
    kovrix::test::TempDir elsewhere;
    auto new_ctx = test::codex_context(elsewhere.path(), ctx_.bundle);
    test::lay_out_installed(new_ctx, new_files(), test::state_for(ctx_.bundle));
    new_ = snapshot(new_ctx.target.root);
  }
  const OperationContext& ctx() const { return ctx_; }
  // Stages kChanged together with the state manifests, so the plan has five entries. The unchanged
  // marketplace file is not among them.
  TransactionPlan stage() const {
    return test::stage_transaction(ctx_, kChanged, test::state_for(ctx_.bundle));
  }
  Snapshot now() const { return snapshot(ctx_.target.root); }
  const Snapshot& old_files() const { return old_; }
  const Snapshot& new_files_on_disk() const { return new_; }
  // is_empty throws for a path that does not exist, so the transactions folder itself has to
  // remain after a commit or rollback.
  bool no_transactions_left() const {
    return std::filesystem::is_empty(ctx_.target.root / kTransactionsRel);
  }

 private:
  OperationContext ctx_;
  Snapshot old_, new_;
};

TEST(TransactionTest, JournalTextIsByteExactAndReadsBack) {
  TransactionJournal journal;
  journal.target_bundle_sha256 = std::string(64, 'a');
  // One entry of each kind: a file that existed and carries its old digest, and a new one, for
  // which the old digest is written as null.
  journal.entries = {{"plugins/kovrix/.mcp.json", "prepared/plugins/kovrix/.mcp.json", "previous/0",
                      true, std::string(64, 'b'), std::string(64, 'c')},
                     {".kovrix-installer/installed-state.json", "prepared/installed-state.json",
                      "previous/1", false, std::nullopt, std::string(64, 'd')}};
  const std::string text = serialize_journal(journal);
  // Key order, two-space indentation and the missing final line break are all fixed by this
  // comparison.
  EXPECT_EQ(text,
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"target_bundle_sha256\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "  \"entries\": [\n"
                "    {\n"
                "      \"target\": \"plugins/kovrix/.mcp.json\",\n"
                "      \"prepared\": \"prepared/plugins/kovrix/.mcp.json\",\n"
                "      \"previous\": \"previous/0\",\n"
                "      \"existed\": true,\n"
                "      \"previous_sha256\": \"" +
                std::string(64, 'b') +
                "\",\n"
                "      \"new_sha256\": \"" +
                std::string(64, 'c') +
                "\"\n"
                "    },\n"
                "    {\n"
                "      \"target\": \".kovrix-installer/installed-state.json\",\n"
                "      \"prepared\": \"prepared/installed-state.json\",\n"
                "      \"previous\": \"previous/1\",\n"
                "      \"existed\": false,\n"
                "      \"previous_sha256\": null,\n"
                "      \"new_sha256\": \"" +
                std::string(64, 'd') +
                "\"\n"
                "    }\n"
                "  ]\n"
                "}");
  auto parsed = parse_journal(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(*parsed, journal);
  // The member "more" is not one that serialize_journal writes, and the text is refused.
  EXPECT_EQ(
      parse_journal(R"({"schema_version":1,"target_bundle_sha256":"x","entries":[],"more":1})")
          .error()
          .code,
      "invalid_json");
}

TEST(TransactionTest, PlannedEntriesDescribeEachReplacement) {
  kovrix::test::TempDir dir;
  Scenario scenario(dir.path());
  const auto plan = scenario.stage();
  const auto& entries = plan.journal.entries;
  ASSERT_EQ(entries.size(), 5u);
  // The content files come first and installed-state.json last. A switch that stops halfway
  // therefore never leaves a new state describing files that are not there yet.
  const std::vector<std::string> targets = {
      "plugins/kovrix/.mcp.json", "plugins/kovrix/assets/icon.svg",
      "plugins/kovrix/skills/demo/SKILL.md", ".kovrix-installer/managed-files.json",
      ".kovrix-installer/installed-state.json"};
  for (std::size_t n = 0; n < entries.size(); ++n) {
    EXPECT_EQ(entries[n].target, targets[n]);
    // Old files are set aside under their index and not under their path.
    EXPECT_EQ(entries[n].previous, "previous/" + std::to_string(n));
  }
  EXPECT_EQ(entries[0].prepared, "prepared/plugins/kovrix/.mcp.json");
  // The manifests are staged below "state", apart from the content files below "prepared".
  EXPECT_EQ(entries[3].prepared, "state/managed-files.json");
  EXPECT_EQ(entries[0].previous_sha256, test::sha256_of("mcp v1"));
  EXPECT_EQ(entries[0].new_sha256, test::sha256_of("mcp v2"));
  // The icon is new to the target, so there is nothing to set aside and no old digest.
  EXPECT_FALSE(entries[1].existed);
  EXPECT_EQ(entries[1].previous_sha256, std::nullopt);
  EXPECT_EQ(test::folder_path(scenario.ctx(), plan).parent_path(),
            scenario.ctx().target.root / kTransactionsRel);
  // The folder for old files is already there when staging ends, before any commit.
  EXPECT_TRUE(std::filesystem::is_directory(test::folder_path(scenario.ctx(), plan) / "previous"));
}

TEST(TransactionTest, PlanningRefusesUnsafeTargetsAndChangedBackups) {
  kovrix::test::TempDir dir;
  Scenario scenario(dir.path());
  const auto& ctx = scenario.ctx();
  const auto root = test::root_of(ctx);
  // A folder at the target path cannot be replaced by a file, so planning refuses it before
  // anything moves.
  std::filesystem::create_directories(ctx.target.root / "plugins/kovrix/assets/icon.svg");
  auto unsafe = plan_entry(root, "prepared/x", "previous/0", "plugins/kovrix/assets/icon.svg",
                           std::string(64, 'a'), TargetExpectation{});
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error().code, "unsafe_target");
  EXPECT_EQ(unsafe.error().message,
            "Нельзя заменить небезопасный путь: plugins/kovrix/assets/icon.svg");

  // The expectation carries the digest of another text while the file holds "mcp v1". The mismatch
  // means that the backup no longer shows what is about to be replaced.
  auto changed =
      plan_entry(root, "prepared/x", "previous/0", "plugins/kovrix/.mcp.json", std::string(64, 'a'),
                 TargetExpectation::content(test::sha256_of("what the backup holds")));
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message,
            "Файл изменился во время подготовки backup: plugins/kovrix/.mcp.json");

  // Climbing out, an absolute path and an empty one are each tried first as the prepared path and
  // then as the previous path; the two have separate messages.
  for (const char* outside_path : {"../x", "/x", ""}) {
    SCOPED_TRACE(outside_path);
    auto outside = plan_entry(root, outside_path, "previous/0", "plugins/kovrix/.mcp.json",
                              std::string(64, 'a'), TargetExpectation{});
    EXPECT_EQ(outside.error().message, "Prepared path вышел за transaction root.");
    auto previous_outside = plan_entry(root, "prepared/x", outside_path, "plugins/kovrix/.mcp.json",
                                       std::string(64, 'a'), TargetExpectation{});
    EXPECT_EQ(previous_outside.error().message, "Previous path вышел за transaction root.");
  }
}

TEST(TransactionTest, CommitSwitchesEveryEntryAndRemovesItsFolder) {
  kovrix::test::TempDir dir;
  Scenario scenario(dir.path());
  auto plan = scenario.stage();
  auto committed = commit_transaction(scenario.ctx(), test::root_of(scenario.ctx()), plan);
  ASSERT_TRUE(committed.has_value()) << committed.error().message;
  // Covers the manifests as well as the content files.
  EXPECT_EQ(scenario.now(), scenario.new_files_on_disk());
  EXPECT_FALSE(std::filesystem::exists(test::folder_path(scenario.ctx(), plan)));
  EXPECT_TRUE(scenario.no_transactions_left());
  // The result is also read back through a normal scan, which has to find files and manifests in
  // agreement with the new bundle.
  auto status = read_status_locked(scenario.ctx());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->phase, InstallPhase::installed_bundle);
}

TEST(TransactionTest, AFailureAtEachEntryRollsBackEverythingBeforeIt) {
  // Indexes 0 to 2 are content files, 3 and 4 the manifests. With failing at 4, four entries come
  // before the bad one and must all show their old content again.
  for (std::size_t failing = 0; failing < 5; ++failing) {
    SCOPED_TRACE(failing);
    kovrix::test::TempDir dir;
    Scenario scenario(dir.path());
    auto plan = scenario.stage();
    const auto& entry = plan.journal.entries[failing];
    // The journal keeps the digest taken at staging, so other content under the same name no
    // longer matches new_sha256.
    std::filesystem::remove(test::folder_path(scenario.ctx(), plan) / entry.prepared);
    write_file(test::folder_path(scenario.ctx(), plan) / entry.prepared, "changed after staging");
    auto committed = commit_transaction(scenario.ctx(), test::root_of(scenario.ctx()), plan);
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().code, "staging_validation_failed");
    EXPECT_EQ(committed.error().message, "Staged-файл изменился: " + entry.target);
    // The outcome is the same for each position: the complete old set, and no transaction folder
    // left to recover.
    EXPECT_EQ(scenario.now(), scenario.old_files());
    EXPECT_TRUE(scenario.no_transactions_left());
  }
}

#ifndef _WIN32
// The folder's identity on its file system: the same after a rename, another for a new folder.
std::pair<dev_t, ino_t> identity(const std::filesystem::path& folder) {
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0) << folder;
  return {st.st_dev, st.st_ino};
}

// A folder the target lacks is the staged one, moved into place: made once, not twice.
TEST(TransactionTest, AFolderTheTargetLacksIsTheStagedOneMovedIntoPlace) {
  kovrix::test::TempDir dir;
  Scenario scenario(dir.path());
  auto plan = scenario.stage();
  // Has to be read before the commit, which moves the folder away from this path.
  const auto staged =
      identity(test::folder_path(scenario.ctx(), plan) / "prepared/plugins/kovrix/assets");
  auto committed = commit_transaction(scenario.ctx(), test::root_of(scenario.ctx()), plan);
  ASSERT_TRUE(committed.has_value()) << committed.error().message;
  EXPECT_EQ(scenario.now(), scenario.new_files_on_disk());
  // Equal identity shows that the folder was renamed into place; one created in the target with
  // the file moved into it would have another inode.
  EXPECT_EQ(identity(scenario.ctx().target.root / "plugins/kovrix/assets"), staged);
}
#endif

// A staged file that is no longer what was staged when its folder lands in place sends the
// whole folder back out: the target keeps nothing of it, not even the folder.
TEST(TransactionTest, AFolderMovedInWithAnUnfitStagedFileGoesBackOut) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  // spoil gets the staged icon and a file outside the target, and damages the staged side between
  // staging and commit. message is a prefix to which the test appends the path.
  struct Case {
    const char* name;
    const char* code;
    const char* message;
    std::function<void(const std::filesystem::path& staged, const std::filesystem::path& decoy)>
        spoil;
  };
  const Case cases[] = {
      {"changed", "staging_validation_failed", "Staged-файл изменился: ",
       [](const auto& staged, const auto&) {
         std::filesystem::remove(staged);
         write_file(staged, "changed after staging");
       }},
      {"a link", "unsafe_transaction", "Staged-файл небезопасен: ",
       [](const auto& staged, const auto& decoy) {
         // What matters here is that the staged entry is a link, so the error differs from that
         // for changed content.
         std::filesystem::remove(staged);
         std::filesystem::create_symlink(decoy, staged);
       }},
      {"below a link", "unsafe_transaction", "Staged-файл небезопасен: ",
       [](const auto& staged, const auto& decoy) {
         // The real file moves outside with its content intact and its folder becomes a link to
         // the new place. Read through the link the digest would still match, so the refusal has
         // to come from noticing the link.
         const auto folder = staged.parent_path();
         std::filesystem::create_directory(decoy.parent_path() / "folder");
         std::filesystem::rename(staged, decoy.parent_path() / "folder" / staged.filename());
         // Works because the icon was the folder's only file; remove does not delete a folder that
         // still holds something.
         std::filesystem::remove(folder);
         std::filesystem::create_directory_symlink(decoy.parent_path() / "folder", folder);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kovrix::test::TempDir dir;
    Scenario scenario(dir.path());
    const auto decoy = dir.path() / "decoy/file";
    write_file(decoy, "not the installer's");
    auto plan = scenario.stage();
    const std::string icon = "plugins/kovrix/assets/icon.svg";
    c.spoil(test::folder_path(scenario.ctx(), plan) / "prepared" / icon, decoy);
    auto committed = commit_transaction(scenario.ctx(), test::root_of(scenario.ctx()), plan);
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().code, c.code);
    EXPECT_EQ(committed.error().message, c.message + icon);
    EXPECT_EQ(scenario.now(), scenario.old_files());
    // symlink_status does not follow links, so a link left at this path would count as existing,
    // even a dangling one. The snapshot above would not show a leftover empty folder.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(scenario.ctx().target.root / "plugins/kovrix/assets")));
    // Neither the switch nor the rollback may write or delete through the link.
    EXPECT_EQ(kovrix::test::read_text(decoy), "not the installer's");
    EXPECT_TRUE(scenario.no_transactions_left());
  }
}

TEST(TransactionTest, TargetsChangedByOthersStopTheSwitchAndStayTheirs) {
  {
    kovrix::test::TempDir dir;
    Scenario scenario(dir.path());
    auto plan = scenario.stage();
    // This is the third entry of the plan. The .mcp.json and icon entries before it must show
    // their old state again, while the foreign edit itself stays.
    const auto edited = scenario.ctx().target.root / "plugins/kovrix/skills/demo/SKILL.md";
    std::filesystem::remove(edited);
    write_file(edited, "edited by someone");
    auto committed = commit_transaction(scenario.ctx(), test::root_of(scenario.ctx()), plan);
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().code, "concurrent_modification");
    EXPECT_EQ(committed.error().message,
              "Файл изменился во время операции: plugins/kovrix/skills/demo/SKILL.md");
    auto expected = scenario.old_files();
    expected["plugins/kovrix/skills/demo/SKILL.md"] = "edited by someone";
    EXPECT_EQ(scenario.now(), expected);
  }
  {
    kovrix::test::TempDir dir;
    Scenario scenario(dir.path());
    auto plan = scenario.stage();
    // The plan recorded that this file did not exist. One that has appeared since belongs to
    // somebody else and must not be overwritten.
    write_file(scenario.ctx().target.root / "plugins/kovrix/assets/icon.svg", "theirs");
    auto committed = commit_transaction(scenario.ctx(), test::root_of(scenario.ctx()), plan);
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().message,
              "Файл появился во время операции: plugins/kovrix/assets/icon.svg");
    // Old files plus the foreign one: the rollback removes what the transaction brought and
    // nothing more.
    auto expected = scenario.old_files();
    expected["plugins/kovrix/assets/icon.svg"] = "theirs";
    EXPECT_EQ(scenario.now(), expected);
    EXPECT_TRUE(scenario.no_transactions_left());
  }
}

// A child process per crash point: fork() is POSIX's.
#if defined(KOVRIX_TEST_HOOKS) && !defined(_WIN32)
// Where each journal entry stands on disk after a crash.
enum class Stage { untouched, aside, switched };

Stage stage_of(const OperationContext& ctx, const TransactionPlan& plan,
               const TransactionEntry& e) {
  const auto target = ctx.target.root / e.target;
  // The old copy existing is not enough: after a finished switch it can still lie there, but then
  // the target exists too.
  if (std::filesystem::exists(test::folder_path(ctx, plan) / e.previous) &&
      !std::filesystem::exists(target))
    return Stage::aside;
  // Three signs are needed together: the target is there, the staged file has left, and the
  // content has the new digest.
  if (std::filesystem::exists(target) &&
      !std::filesystem::exists(test::folder_path(ctx, plan) / e.prepared) &&
      test::sha256_of(kovrix::test::read_text(target)) == e.new_sha256)
    return Stage::switched;
  // Also the answer for a new file that has not arrived, as it has no old copy to set aside.
  return Stage::untouched;
}

// Ends a real child process at every mutation of a commit in turn. After each crash the
// switched entries form a prefix of the journal (state manifests last), and recovery brings
// the target back to exactly the old or exactly the new files.
TEST(TransactionTest, CrashAtEveryMutationRecoversToOldOrNew) {
  // Make sure that the loop met both outcomes; a recovery that always rolled back would otherwise
  // pass.
  bool saw_old = false, saw_new = false;
  // The upper bound merely keeps the loop finite. The normal way out is the return below, once n
  // exceeds the number of mutations in a commit.
  for (std::uint64_t n = 1; n < 200; ++n) {
    SCOPED_TRACE(n);
    kovrix::test::TempDir dir;
    Scenario scenario(dir.path());
    auto plan = scenario.stage();
    // The child gets its own copy of the plan and of the fault setting but works on the same
    // files, so the parent can examine what the crash left.
    const pid_t child = ::fork();
    if (child == 0) {
      platform::fault::exit_at(n);
      ::_exit(commit_transaction(scenario.ctx(), test::root_of(scenario.ctx()), plan) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The commit finished before reaching mutation n, so each earlier crash point has been tried.
    // A commit that failed by itself exits with 1 and is caught by the check on kExitCode.
    if (WEXITSTATUS(status) == 0) {
      EXPECT_EQ(scenario.now(), scenario.new_files_on_disk());
      EXPECT_TRUE(saw_old && saw_new);
      return;
    }
    ASSERT_EQ(WEXITSTATUS(status), platform::fault::kExitCode);

    if (std::filesystem::exists(test::folder_path(scenario.ctx(), plan) / "journal.json")) {
      std::vector<Stage> stages;
      for (const auto& entry : plan.journal.entries)
        stages.push_back(stage_of(scenario.ctx(), plan, entry));
      auto first_unswitched =
          std::ranges::find_if(stages, [](Stage s) { return s != Stage::switched; });
      // The first entry not switched may be aside, but those after it have to be untouched.
      // Switched, aside, untouched, untouched, untouched is allowed; switched, untouched, switched
      // is not.
      if (first_unswitched != stages.end()) {
        EXPECT_TRUE(std::all_of(first_unswitched + 1, stages.end(),
                                [](Stage s) { return s == Stage::untouched; }));
      }
    }
    // Runs in the parent, where no fault was set, and repeats what a later start does after a
    // crash: it works from the disk, without the plan.
    auto recovered = recover_transactions(scenario.ctx(), test::root_of(scenario.ctx()));
    ASSERT_TRUE(recovered.has_value())
        << recovered.error().code << ": " << recovered.error().message;
    EXPECT_TRUE(scenario.no_transactions_left());
    const auto now = scenario.now();
    saw_old = saw_old || now == scenario.old_files();
    saw_new = saw_new || now == scenario.new_files_on_disk();
    // A mixture of old and new files fails both comparisons.
    EXPECT_TRUE(now == scenario.old_files() || now == scenario.new_files_on_disk());
  }
  // Reached when 199 crash points were not enough for a commit to run to its end.
  FAIL() << "the commit never finished";
}
#endif

}  // namespace
}  // namespace kovrix::install
