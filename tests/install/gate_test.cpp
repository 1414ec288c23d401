// The file-system gate seen from the operations: a folder of an installed tree replaced by a
// link to a folder outside is never crossed by a status read, a prepare or a remove, and what
// a crashed removal moved out is never put back over something that now stands in its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "install/disk_bundle.hpp"
#include "install/prepare.hpp"
#include "install/recovery.hpp"
#include "install/remove.hpp"
#include "install/scan.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

namespace stdfs = std::filesystem;
using test::FileSet;

const FileSet kCodexFiles = {{".agents/plugins/marketplace.json", "{\"plugins\":[]}"},
                             {"plugins/kovrix/.mcp.json", "mcp"},
                             {"plugins/kovrix/assets/icon.svg", "<svg/>"},
                             {"plugins/kovrix/skills/demo/SKILL.md", "# demo"},
                             {"plugins/kovrix/skills/demo/references/a.md", "a"}};
const FileSet kClaudeFiles = {{"CLAUDE.md", "# Kovrix"},
                              {"instructions/tasks.md", "tasks"},
                              {"instructions/deep/more.md", "more"}};

using MakeContext = OperationContext (*)(const stdfs::path&, bundle::VerifiedBundle);

struct Target {
  const char* name;
  MakeContext make;
  const FileSet* files;
};
const Target kTargets[] = {{"codex", &test::codex_context, &kCodexFiles},
                           {"claude", &test::claude_context, &kClaudeFiles}};

// Every folder of the installed tree: each proper prefix of a bundle path.
std::set<std::string> folders_of(const FileSet& files) {
  std::set<std::string> folders;
  for (const auto& [path, content] : files)
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      folders.insert(path.substr(0, slash));
  return folders;
}

// A prepared target whose `folder` was moved out to a decoy and replaced by a link to it.
struct LinkedTarget {
  explicit LinkedTarget(const Target& target, const std::string& folder) {
    ctx = target.make(tmp.path(), test::disk_bundle(tmp.path(), *target.files));
    auto prepared = prepare_target(ctx, {});
    EXPECT_TRUE(prepared) << prepared.error().message;
    decoy = tmp.path() / "decoy";
    stdfs::rename(ctx.target.root / folder, decoy);
    kovrix::test::write_text(decoy / "outside.txt", "not the installer's");
    stdfs::create_directory_symlink(decoy, ctx.target.root / folder);
    decoy_before = test::files_below(decoy);
  }
  void expect_decoy_untouched() const {
    EXPECT_TRUE(stdfs::is_directory(decoy));
    EXPECT_EQ(test::files_below(decoy), decoy_before);
  }

  kovrix::test::TempDir tmp;
  OperationContext ctx;
  stdfs::path decoy;
  FileSet decoy_before;
};

TEST(GateTest, AFolderLinkAnywhereBelowTheRootIsNeverCrossed) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  for (const Target& target : kTargets) {
    for (const std::string& folder : folders_of(*target.files)) {
      SCOPED_TRACE(std::string(target.name) + ": " + folder);
      const auto below_link = [&](const std::string& path) {
        return path.starts_with(folder + "/");
      };

      {
        LinkedTarget linked(target, folder);
        auto status = read_status_locked(linked.ctx);
        ASSERT_TRUE(status) << status.error().message;
        for (const auto& report : status->files)
          if (below_link(report.path)) {
            EXPECT_EQ(report.condition, FileCondition::unsafe) << report.path;
          }
        EXPECT_EQ(status->phase, InstallPhase::modified_files);
        EXPECT_FALSE(status->can_open_codex);
        linked.expect_decoy_untouched();
      }
      {
        LinkedTarget linked(target, folder);
        auto removed = remove_target(linked.ctx);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().code, "unsafe_parent");
        EXPECT_TRUE(std::ranges::any_of(*target.files, [&](const auto& file) {
          return below_link(file.first) && removed.error().message.ends_with(file.first);
        })) << removed.error().message;
        linked.expect_decoy_untouched();
        EXPECT_TRUE(stdfs::exists(linked.ctx.target.state_path));
        EXPECT_FALSE(
            stdfs::exists(linked.ctx.target.service_folder / "logs/installer.jsonl") &&
            kovrix::test::read_text(linked.ctx.target.service_folder / "logs/installer.jsonl")
                .contains("\"remove\""));
      }
      {
        LinkedTarget linked(target, folder);
        auto refused = prepare_target(linked.ctx, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "modified_files_confirmation_required");
        auto prepared = prepare_target(linked.ctx, {.allow_modified = true});
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().code, "unsafe_target");
        EXPECT_TRUE(prepared.error().message.starts_with(
            "Нельзя заменить небезопасный путь: " + folder + "/"))
            << prepared.error().message;
        linked.expect_decoy_untouched();
      }
    }
  }
}

// A crashed removal is put back only where nothing stands now: what the user wrote in the
// meantime, or a folder made at the path, stays; the moved-out file stays in the removal
// folder, which the log and the status name, and later operations go on working.
TEST(GateTest, RemovalRecoveryNeverDestroysWhatStandsAtAPath) {
  kovrix::test::TempDir tmp;
  auto ctx = test::codex_context(tmp.path(), test::disk_bundle(tmp.path(), kCodexFiles));
  ASSERT_TRUE(prepare_target(ctx, {}));
  const auto& root = ctx.target.root;
  RemovalRun run;
  run.folder = ".kovrix-installer/removals/crashed";
  stdfs::create_directories(root / run.folder);
  auto installed = read_installed_state(ctx.target.state_path, ctx.target.path_rule).value();
  ASSERT_TRUE(move_out_unchanged_files(ctx, *installed, run));
  kovrix::test::write_text(root / "plugins/kovrix/.mcp.json", "written after the crash");
  stdfs::create_directories(root / "plugins/kovrix/assets/icon.svg/inside");

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto status = read_status_locked(ctx);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(kovrix::test::read_text(root / "plugins/kovrix/.mcp.json"),
              "written after the crash");
    EXPECT_TRUE(stdfs::is_directory(root / "plugins/kovrix/assets/icon.svg/inside"));
    EXPECT_EQ(kovrix::test::read_text(root / "plugins/kovrix/skills/demo/SKILL.md"), "# demo");
    EXPECT_EQ(kovrix::test::read_text(root / run.folder / "plugins/kovrix/.mcp.json"), "mcp");
    EXPECT_EQ(kovrix::test::read_text(root / run.folder / "plugins/kovrix/assets/icon.svg"),
              "<svg/>");
    for (const char* kept : {"plugins/kovrix/.mcp.json", "plugins/kovrix/assets/icon.svg"}) {
      const auto where = run.folder + "/" + kept;
      EXPECT_NE(std::ranges::find(status->unknown_files, where), status->unknown_files.end())
          << where;
    }
    EXPECT_TRUE(stdfs::exists(ctx.target.state_path));
    const auto log = kovrix::test::read_text(ctx.target.service_folder / "logs/installer.jsonl");
    std::size_t records = 0;
    for (auto at = log.find("remove_recovery"); at != std::string::npos;
         at = log.find("remove_recovery", at + 1))
      ++records;
    EXPECT_EQ(records, 1u) << log;
  }
  auto removed = remove_target(ctx);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(kovrix::test::read_text(root / "plugins/kovrix/.mcp.json"), "written after the crash");
}

// State manifests are staged apart from the plugin files, so a project may hold files of the
// same names at its top.
TEST(GateTest, AProjectMayHoldFilesNamedLikeTheStateManifests) {
  kovrix::test::TempDir tmp;
  const FileSet project = {{"CLAUDE.md", "# Kovrix"},
                           {"installed-state.json", "{\"mine\":1}"},
                           {"managed-files.json", "{\"mine\":2}"}};
  auto ctx = test::claude_context(tmp.path(), test::disk_bundle(tmp.path(), project));
  auto prepared = prepare_target(ctx, {});
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(prepared->status.phase, InstallPhase::installed_bundle);
  EXPECT_EQ(kovrix::test::read_text(ctx.target.root / "installed-state.json"), "{\"mine\":1}");
  auto removed = remove_target(ctx);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(stdfs::exists(ctx.target.root / "managed-files.json"));
}

}  // namespace
}  // namespace kovrix::install
