// The file-system gate seen from the operations: a folder of an installed tree replaced by a
// link to a folder outside is never crossed by a status read, a prepare or a remove, and what
// a crashed removal moved out is never put back over something that now stands in its place.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>
#include <tuple>

#include "base/encoding.hpp"
#include "install/disk_bundle.hpp"
#include "install/fixture.hpp"
#include "install/operation.hpp"
#include "install/prepare.hpp"
#include "install/removal_folder.hpp"
#include "install/remove.hpp"
#include "install/scan.hpp"
#include "platform/fault.hpp"
#include "support/mutation_points.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

namespace stdfs = std::filesystem;
using test::FileSet;
using test::Target;

const FileSet kCodexFiles = {{".agents/plugins/marketplace.json", "{\"plugins\":[]}"},
                             {"plugins/kovrix/.mcp.json", "mcp"},
                             {"plugins/kovrix/assets/icon.svg", "<svg/>"},
                             {"plugins/kovrix/skills/demo/SKILL.md", "# demo"},
                             {"plugins/kovrix/skills/demo/references/a.md", "a"}};
const FileSet kClaudeFiles = {{"CLAUDE.md", "# Kovrix"},
                              {"instructions/tasks.md", "tasks"},
                              {"instructions/deep/more.md", "more"}};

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

// A folder outside the tree that a planted link points to, and what it held when planted.
struct Decoy {
  stdfs::path path;
  FileSet before;

  void expect_untouched() const {
    EXPECT_TRUE(stdfs::is_directory(stdfs::symlink_status(path))) << path;
    EXPECT_EQ(test::files_below(path), before) << path;
  }
};

// Moves the folder at `folder` (if any) out to `aside` and puts a link there to `decoy`, a copy
// of it with a file of its own, so that a change through the link would meet files the
// installer knows.
Decoy plant_link(const stdfs::path& folder, const stdfs::path& decoy, const stdfs::path& aside) {
  if (stdfs::is_directory(stdfs::symlink_status(folder))) {
    stdfs::copy(folder, decoy, stdfs::copy_options::recursive);
    stdfs::rename(folder, aside);
  } else {
    stdfs::create_directories(folder.parent_path());
    stdfs::create_directories(decoy);
  }
  kovrix::test::write_text(decoy / "outside.txt", "not the installer's");
  stdfs::create_directory_symlink(decoy, folder);
  return {decoy, test::files_below(decoy)};
}

// A prepared target whose `folder` was replaced by a link to a decoy.
struct LinkedTarget {
  explicit LinkedTarget(const Target& target, const std::string& folder) {
    ctx = target.make(tmp.path(), test::disk_bundle(tmp.path(), *target.files));
    auto prepared = prepare_target(ctx, {});
    EXPECT_TRUE(prepared) << prepared.error().message;
    decoy = plant_link(ctx.target.root / folder, tmp.path() / "decoy", tmp.path() / "aside");
  }
  void expect_decoy_untouched() const { decoy.expect_untouched(); }

  kovrix::test::TempDir tmp;
  OperationContext ctx;
  Decoy decoy;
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
        EXPECT_TRUE(stdfs::exists((linked.ctx.target.root / kInstalledStateRel)));
        EXPECT_FALSE(
            stdfs::exists((linked.ctx.target.root / kServiceFolderName) / "logs/installer.jsonl") &&
            kovrix::test::read_text((linked.ctx.target.root / kServiceFolderName) /
                                    "logs/installer.jsonl")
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

#ifdef KOVRIX_TEST_HOOKS
// One operation of the sweep: the starting target it runs on, and the call.
// The machine's folders are <base>/machine, the bundles' <base>.
struct Operation {
  const char* name;
  OperationContext (*set_up)(const Target&, const stdfs::path& base);
  Result<OperationOutcome> (*run)(const OperationContext&);
};

// The parameters listed by name, not by address.
void PrintTo(const Operation* operation, std::ostream* out) {
  *out << operation->name;
}

OperationContext installed(const Target& target, const stdfs::path& base) {
  auto ctx = target.make(base / "machine", test::disk_bundle(base, *target.files));
  EXPECT_TRUE(prepare_target(ctx, {}));
  return ctx;
}

const Operation kOperations[] = {
    {"fresh prepare",
     [](const Target& target, const stdfs::path& base) {
       return target.make(base / "machine", test::disk_bundle(base, *target.files));
     },
     [](const OperationContext& ctx) { return prepare_target(ctx, {}); }},
    {"repair with consent",
     [](const Target& target, const stdfs::path& base) {
       auto ctx = installed(target, base);
       const auto edited = ctx.target.root / target.files->rbegin()->first;
       stdfs::remove(edited);
       kovrix::test::write_text(edited, "the user's own");
       return ctx;
     },
     [](const OperationContext& ctx) { return prepare_target(ctx, {.allow_modified = true}); }},
    {"update",
     [](const Target& target, const stdfs::path& base) {
       FileSet older = *target.files;
       for (auto& [path, content] : older) content += " (older)";
       const auto machine = base / "machine";
       EXPECT_TRUE(
           prepare_target(target.make(machine, test::disk_bundle(base, older, "1.1.0")), {}));
       return target.make(machine, test::disk_bundle(base, *target.files));
     },
     [](const OperationContext& ctx) { return prepare_target(ctx, {}); }},
    {"remove", &installed, &remove_target},
};

// Where `folder` of the bundle stands at this moment: in the tree itself, or (`staged`) its
// copies in the service folder: staged or set aside by a transaction, backed up, moved out
// by a removal.
std::vector<stdfs::path> places_of(const OperationContext& ctx, const std::string& folder,
                                   bool staged) {
  if (!staged) return {ctx.target.root / folder};
  std::vector<stdfs::path> places;
  const auto& service = (ctx.target.root / kServiceFolderName);
  const std::pair<const char*, const char*> kinds[] = {{"transactions", "prepared"},
                                                       {"transactions", "previous"},
                                                       {"backups", ""},
                                                       {"removals", ""}};
  for (const auto& [kind, sub] : kinds) {
    if (!stdfs::is_directory(service / kind)) continue;
    for (const auto& run : stdfs::directory_iterator(service / kind)) {
      const auto place = run.path() / sub / folder;
      if (stdfs::is_directory(stdfs::symlink_status(place))) places.push_back(place);
    }
  }
  return places;
}

// The same, mid-operation: each operation on each target, with a link planted through the
// fault seam right before each of its mutations, at each folder of the bundle in the tree
// and, where they exist at that moment, at its copies in the service folder. The operation
// either refuses with an unsafe code or completes without crossing the link (nothing below
// it then counts as installed); the decoys never change. The write and flush of a file just
// opened are skipped: no path is resolved between its opening and them, so a link planted
// before either is met exactly as one planted before the opening.
class LinkSweepTest : public ::testing::TestWithParam<std::tuple<const Target*, const Operation*>> {
 protected:
  void SetUp() override { platform::fault::skip_flushes(true); }
  void TearDown() override {
    platform::fault::before_mutation_run(0, {});
    platform::fault::skip_flushes(false);
  }
};

TEST_P(LinkSweepTest, APlantedFolderLinkIsNeverCrossed) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  const auto [target, operation] = GetParam();
  kovrix::test::TempDir tmp;
  const auto ctx = operation->set_up(*target, tmp.path() / "base");
  // The starting machine, put back before each run.
  const auto machine = tmp.path() / "base/machine";
  const auto pristine = tmp.path() / "pristine";
  stdfs::create_directories(machine);
  stdfs::copy(machine, pristine, stdfs::copy_options::recursive);
  const auto folders = folders_of(*target->files);

  // A first run learns the mutation points, which copies exist before each, and which
  // points only write or flush an open file.
  struct Point {
    bool open_file;
    std::set<std::string> staged;
  };
  std::vector<Point> points;
  std::function<void(platform::fault::Step)> probe = [&](platform::fault::Step step) {
    Point& point = points.emplace_back(step == platform::fault::Step::open_file);
    for (const auto& folder : folders)
      if (!places_of(ctx, folder, true).empty()) point.staged.insert(folder);
    platform::fault::before_mutation_run(1, probe);
  };
  platform::fault::before_mutation_run(1, probe);
  auto complete = operation->run(ctx);
  platform::fault::before_mutation_run(0, {});
  ASSERT_TRUE(complete) << complete.error().message;

  std::size_t runs = 0;
  for (const auto& folder : folders) {
    for (bool staged : {false, true}) {
      const auto trace = (staged ? "a copy of " : "") + folder + " before mutation";
      kovrix::test::for_each_mutation_point(points.size(), trace, [&](std::uint64_t n) {
        if (points[n - 1].open_file || (staged && !points[n - 1].staged.contains(folder))) return;
        stdfs::remove_all(machine);
        stdfs::copy(pristine, machine, stdfs::copy_options::recursive);
        std::vector<Decoy> decoys;
        platform::fault::before_mutation_run(n, [&](platform::fault::Step) {
          for (const auto& place : places_of(ctx, folder, staged)) {
            const auto i = std::to_string(decoys.size());
            stdfs::remove_all(tmp.path() / ("decoy-" + i));
            stdfs::remove_all(tmp.path() / ("aside-" + i));
            decoys.push_back(
                plant_link(place, tmp.path() / ("decoy-" + i), tmp.path() / ("aside-" + i)));
          }
        });
        auto outcome = operation->run(ctx);
        platform::fault::before_mutation_run(0, {});
        ++runs;

        ASSERT_FALSE(decoys.empty());
        for (const auto& decoy : decoys) decoy.expect_untouched();
        if (!outcome) {
          const auto& code = outcome.error().code;
          EXPECT_TRUE(code.contains("unsafe") || code == "io_error" ||
                      code == "modified_files_confirmation_required")
              << code << ": " << outcome.error().message;
        } else if (!staged) {
          auto status = read_status_locked(ctx);
          ASSERT_TRUE(status) << status.error().message;
          for (const auto& report : status->files)
            if (report.path.starts_with(folder + "/")) {
              EXPECT_EQ(report.condition, FileCondition::unsafe) << report.path;
            }
        }
      });
      if (HasFailure()) return;
    }
  }
  std::cout << "[ runs     ] " << runs << " runs with a link planted, " << points.size()
            << " mutation points\n";
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, LinkSweepTest,
                         ::testing::Combine(::testing::Values(&kTargets[0], &kTargets[1]),
                                            ::testing::Values(&kOperations[0], &kOperations[1],
                                                              &kOperations[2], &kOperations[3])),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param)->name) + "_" +
                                              std::get<1>(info.param)->name;
                           std::ranges::replace(name, ' ', '_');
                           return name;
                         });
#endif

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
  auto installed =
      read_installed_state(test::root_of(ctx), kInstalledStateRel, ctx.target.path_rule).value();
  ASSERT_TRUE(move_out_unchanged_files(test::root_of(ctx), *installed, run));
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
    EXPECT_EQ(kovrix::test::read_text(root / run.folder / "files/plugins/kovrix/.mcp.json"), "mcp");
    EXPECT_EQ(kovrix::test::read_text(root / run.folder / "files/plugins/kovrix/assets/icon.svg"),
              "<svg/>");
    for (const char* kept : {"plugins/kovrix/.mcp.json", "plugins/kovrix/assets/icon.svg"}) {
      const auto where = run.folder + "/files/" + kept;
      EXPECT_NE(std::ranges::find(status->unknown_files, where), status->unknown_files.end())
          << where;
    }
    EXPECT_TRUE(stdfs::exists((ctx.target.root / kInstalledStateRel)));
    const auto log =
        kovrix::test::read_text((ctx.target.root / kServiceFolderName) / "logs/installer.jsonl");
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

// A failed rename names the path that failed: the source when it is missing, the destination
// when the source is there.
TEST(GateTest, AFailedRenameNamesThePathThatFailed) {
  kovrix::test::TempDir tmp;
  auto root = fs::Root::open(tmp.path(), fs::kUnsafeRoot()).value();
  auto missing = root.rename("missing", "dest");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().details, std::vector<std::string>{path_text(tmp.path() / "missing")});
  kovrix::test::write_text(tmp.path() / "source", "x");
  auto no_folder = root.rename("source", "no-folder/dest");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().details,
            std::vector<std::string>{path_text(tmp.path() / "no-folder" / "dest")});
}

#ifdef KOVRIX_TEST_HOOKS
// A folder that cannot be made for a new file (a full disk, a refused permission) stops the
// switch as an unsafe parent, with the real cause kept in the details. The entries below the
// new folder are kept apart in the switch order, so that each makes its folder rather than
// the staged folder moving in whole.
TEST(GateTest, AParentThatCannotBeMadeKeepsItsCause) {
  const FileSet old_files = {{"CLAUDE.md", "old"}};
  const FileSet new_files = {{"deep/new/x.md", "x"}, {"deep/new/y.md", "y"}, {"e.md", "e"}};
  bool seen = false;
  for (std::uint64_t n = 1; n < 64 && !seen; ++n) {
    kovrix::test::TempDir tmp;
    auto old_ctx = test::claude_context(tmp.path(), test::make_bundle(old_files, "1.0.0"));
    test::lay_out_installed(old_ctx, old_files, test::state_for(old_ctx.bundle));
    FileSet bundle_files = new_files;
    bundle_files.emplace("CLAUDE.md", "old");
    auto ctx = test::claude_context(tmp.path(), test::make_bundle(bundle_files, "1.1.0"));
    auto plan = test::stage_transaction(ctx, new_files, test::state_for(ctx.bundle));
    std::swap(plan.journal.entries[1], plan.journal.entries[2]);
    platform::fault::fail_at(n);
    auto committed = commit_transaction(ctx, test::root_of(ctx), plan);
    platform::fault::fail_at(0);
    if (committed || committed.error().code != "unsafe_parent") continue;
    seen = true;
    EXPECT_EQ(committed.error().message, "Родительский путь небезопасен: deep/new/x.md");
    ASSERT_EQ(committed.error().details.size(), 1u);
    // The injected failure is the disk's EIO, as io_error words it.
    EXPECT_TRUE(committed.error().details[0].starts_with("Ошибка работы с файлами: "))
        << committed.error().details[0];
    EXPECT_GT(committed.error().details[0].size(), sizeof("Ошибка работы с файлами: "))
        << committed.error().details[0];
  }
  EXPECT_TRUE(seen);
}
#endif

#ifndef _WIN32
// A device node or FIFO at a managed path is looked at, never opened: opening one runs its
// driver, or blocks. Any open of it shows as an inotify event.
TEST(GateTest, ANodeAtAManagedPathIsNeverOpened) {
  kovrix::test::TempDir tmp;
  auto ctx = test::claude_context(tmp.path(), test::disk_bundle(tmp.path(), kClaudeFiles));
  ASSERT_TRUE(prepare_target(ctx, {}));
  const auto node = ctx.target.root / "instructions/tasks.md";
  stdfs::remove(node);
  ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);

  auto status = read_status_locked(ctx);
  ASSERT_TRUE(status) << status.error().message;
  auto prepared = prepare_target(ctx, {true, false});
  EXPECT_FALSE(prepared);
  auto removed = remove_target(ctx);
  EXPECT_TRUE(removed) << removed.error().message;
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the node was opened";
  ::close(watch);
}
#endif

}  // namespace
}  // namespace kovrix::install
