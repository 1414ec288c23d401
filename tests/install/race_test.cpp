// Another program writing into a target while an operation runs, struck at each mutation of
// the operation in turn through the fault seam: what it wrote is never lost, and an operation
// that met it does not report success over it.
#ifdef KOVRIX_TEST_HOOKS

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "install/disk_bundle.hpp"
#include "install/operation.hpp"
#include "install/prepare.hpp"
#include "install/removal_folder.hpp"
#include "platform/fault.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

namespace stdfs = std::filesystem;
using test::FileSet;
namespace fault = platform::fault;

const std::string kUserText = "written by another program";
const std::string kMcp = "plugins/kovrix/.mcp.json";
const std::string kSkill = "plugins/kovrix/skills/demo/SKILL.md";
const FileSet kCodexFiles = {
    {".agents/plugins/marketplace.json", "{\"plugins\":[]}"}, {kMcp, "mcp"}, {kSkill, "# demo"}};
const FileSet kClaudeFiles = {{"CLAUDE.md", "# project"}, {"notes/a.md", "a"}};

class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override { fault::skip_flushes(true); }
  void TearDown() override {
    fault::before_mutation_run(0, {});
    fault::skip_flushes(false);
  }

  // Runs `operation` on a fresh copy of the machine `set_up` lays out, once per mutation
  // point, with `strike` run right before that point; `check` sees each run's result and
  // whether the strike changed anything.
  template <class Outcome>
  void sweep(const std::function<OperationContext(const stdfs::path&)>& set_up,
             const std::function<Outcome(const OperationContext&)>& operation,
             const std::function<bool(const OperationContext&)>& strike,
             const std::function<void(const OperationContext&, const Outcome&, bool)>& check) {
    const auto base = tmp_.path() / std::to_string(sweeps_++);
    const auto pristine = base / "pristine";
    const auto ctx = set_up(pristine);
    const auto machine = base / "machine";
    stdfs::copy(pristine, machine, stdfs::copy_options::recursive);
    std::size_t points = 0;
    std::function<void(fault::Step)> count = [&](fault::Step) {
      ++points;
      fault::before_mutation_run(1, count);
    };
    fault::before_mutation_run(1, count);
    (void)operation(set_up_copy(ctx, pristine, machine));
    fault::before_mutation_run(0, {});
    ASSERT_GT(points, 0u);

    for (std::size_t n = 1; n <= points && !HasFailure(); ++n) {
      SCOPED_TRACE("struck before mutation " + std::to_string(n));
      stdfs::remove_all(machine);
      stdfs::copy(pristine, machine, stdfs::copy_options::recursive);
      const auto run_ctx = set_up_copy(ctx, pristine, machine);
      bool struck = false;
      fault::before_mutation_run(n, [&](fault::Step) { struck = strike(run_ctx); });
      const Outcome outcome = operation(run_ctx);
      fault::before_mutation_run(0, {});
      check(run_ctx, outcome, struck);
    }
  }

  // The same context, its paths moved from `from` to `to`.
  static OperationContext set_up_copy(OperationContext ctx, const stdfs::path& from,
                                      const stdfs::path& to) {
    const auto moved = [&](const stdfs::path& path) { return to / path.lexically_relative(from); };
    ctx.target.root = moved(ctx.target.root);
    ctx.target.entry_file = moved(ctx.target.entry_file);
    ctx.bundle.folder = moved(ctx.bundle.folder);
    return ctx;
  }

  kovrix::test::TempDir tmp_;
  int sweeps_ = 0;
};

// The other program writes its file only where none stands, as an editor saving a new file.
bool write_if_free(const stdfs::path& path) {
  if (stdfs::exists(stdfs::symlink_status(path))) return false;
  kovrix::test::write_text(path, kUserText);
  return true;
}

// A file appearing at a path the scan found missing (a new target's CLAUDE.md, a deleted
// plugin file), at any moment from the scan to its switch, is the other program's: the
// prepare stops rather than replace it unseen, and the file stays as written.
TEST_F(RaceTest, AFileAppearingWhereTheScanFoundNoneIsNeverReplaced) {
  struct Case {
    const char* name;
    std::function<OperationContext(const stdfs::path&)> set_up;
    std::string path;
  };
  const Case cases[] = {
      {"fresh Claude folder",
       [](const stdfs::path& base) {
         return test::claude_context(base, test::disk_bundle(base, kClaudeFiles));
       },
       "CLAUDE.md"},
      {"Codex file deleted after its preparation",
       [](const stdfs::path& base) {
         auto ctx = test::codex_context(base, test::disk_bundle(base, kCodexFiles));
         if (!prepare_target(ctx, {})) throw std::runtime_error("first prepare failed");
         stdfs::remove(ctx.target.root / kSkill);
         return ctx;
       },
       kSkill},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sweep<Result<OperationOutcome>>(
        c.set_up, [](const OperationContext& ctx) { return prepare_target(ctx, {}); },
        [&](const OperationContext& ctx) { return write_if_free(ctx.target.root / c.path); },
        [&](const OperationContext& ctx, const Result<OperationOutcome>& outcome, bool struck) {
          if (!struck) return;
          EXPECT_EQ(kovrix::test::read_text(ctx.target.root / c.path), kUserText);
          ASSERT_FALSE(outcome) << "reported success over the other program's file";
          // Before the scan the file is a change the user must consent to; after it, a
          // concurrent one.
          const std::set<std::string> codes = {"concurrent_modification",
                                               "modified_files_confirmation_required"};
          EXPECT_TRUE(codes.contains(outcome.error().code)) << outcome.error().message;
        });
  }
}

// A crashed removal is put back while another program writes the moved-out file's path anew:
// its file stays, the moved-out copy stays in the removal folder, nothing is replaced.
TEST_F(RaceTest, RemovalRecoveryNeverRenamesOverAFileWrittenMeanwhile) {
  const std::string folder = ".kovrix-installer/removals/crashed";
  sweep<Result<PluginStatus>>(
      [&](const stdfs::path& base) {
        auto ctx = test::codex_context(base, test::disk_bundle(base, kCodexFiles));
        if (!prepare_target(ctx, {})) throw std::runtime_error("prepare failed");
        RemovalRun run;
        run.folder = folder;
        stdfs::create_directories(ctx.target.root / folder);
        auto state =
            read_installed_state(test::root_of(ctx), kInstalledStateRel, ctx.target.path_rule);
        if (!state || !*state || !move_out_unchanged_files(test::root_of(ctx), **state, run))
          throw std::runtime_error("move-out failed");
        return ctx;
      },
      [](const OperationContext& ctx) { return read_status_locked(ctx); },
      [](const OperationContext& ctx) { return write_if_free(ctx.target.root / kMcp); },
      [&](const OperationContext& ctx, const Result<PluginStatus>& status, bool struck) {
        ASSERT_TRUE(status) << status.error().message;
        if (!struck) return;
        EXPECT_EQ(kovrix::test::read_text(ctx.target.root / kMcp), kUserText);
        const auto moved = ctx.target.root / folder / "files" / kMcp;
        // Put back before the strike (nothing then was free to write), or kept beside it.
        EXPECT_EQ(kovrix::test::read_text(moved), "mcp");
      });
}

}  // namespace
}  // namespace kovrix::install

#endif  // KOVRIX_TEST_HOOKS
