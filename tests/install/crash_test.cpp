// Crash and failure safety of the real executable: each scenario's command is run once to
// count its file-system mutations, then once per mutation point N in a fresh copy of the
// starting target, ended by the fault seam right before its N-th mutation, and once more with
// the N-th mutation failing as a failing disk would. After a crash the next command, in a new
// process, must leave the target exactly as it was before or exactly as the complete command
// leaves it, with the user's edited content in place or in a backup folder and no transaction
// or removal left behind. After a failure the command must have reported an error (or,
// having absorbed it, its full effect), the target must be before or after, and running the
// command again must succeed.
#ifdef KOVRIX_TEST_HOOKS

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "base/json.hpp"
#include "bundle_builder.hpp"
#include "config.hpp"
#include "install/install_target.hpp"
#include "platform/fault.hpp"
#include "support/mutation_points.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr const char* kNoConsent = R"({"allowModified":false,"allowDowngrade":false})";
constexpr const char* kModifiedConsent = R"({"allowModified":true,"allowDowngrade":false})";
const std::string kEdited = "plugins/kovrix/skills/kovrix-tasks/references/statuses.md";
const std::string kUserText = "# my own statuses\n";
const std::string kAfterCrashText = "# edited after the crash\n";

// An installed tree of the executable with its own resource folder holding one bundle.
class Installation {
 public:
  Installation(const stdfs::path& tree, const tools::BuiltBundle& bundle,
               const stdfs::path& exe_to_link)
      : exe_(tree / "bin" / config::kExecutableName) {
    stdfs::create_directories(exe_.parent_path());
    if (exe_to_link.empty()) {
      stdfs::copy_file(test::installer_exe(), exe_);
      stdfs::permissions(exe_, stdfs::perms::owner_all);
    } else {
      stdfs::create_hard_link(exe_to_link, exe_);
    }
    const auto share = tree / "share" / config::kShareFolderName;
    stdfs::create_directories(share);
    if (auto written = bundle.write(share); !written)
      throw std::runtime_error(written.error().message);
  }
  const stdfs::path& exe() const { return exe_; }

 private:
  stdfs::path exe_;
};

tools::BuiltBundle plugin_bundle(const std::string& version, const std::string& statuses_suffix) {
  auto builder = tools::BundleBuilder::from_plugin_folder(test::source_dir() / "plugin");
  if (!builder) throw std::runtime_error(builder.error().message);
  builder->source().plugin_version = version;
  auto content = builder->content();
  builder->put(kEdited, content.at(kEdited) + statuses_suffix);
  return builder->build();
}

// One machine: a home and a data folder under `base`.
struct Machine {
  stdfs::path base;

  stdfs::path root() const { return base / "data" / config::kApplicationId / "marketplace"; }
  std::map<std::string, std::string> env() const {
    return test::user_folders_env(base / "home", base / "data");
  }
  test::ProcessResult run(const Installation& with, const std::string& command,
                          const std::string& args = "{}",
                          std::map<std::string, std::string> extra = {}) const {
    auto vars = env();
    vars.insert(extra.begin(), extra.end());
    return test::run_process({with.exe().string(), "invoke", command, args}, vars);
  }
  // The target's plugin files and state manifests; installed_at is blanked, since two runs
  // never write the same time. The lock, the log and backups are not the target's state.
  Files target() const {
    Files files;
    if (!stdfs::exists(root())) return files;
    for (const auto& entry : stdfs::recursive_directory_iterator(root())) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      const auto rel = entry.path().lexically_relative(root()).generic_string();
      if (rel.starts_with(".kovrix-installer/") && rel != kManagedFilesRel &&
          rel != kInstalledStateRel)
        continue;
      auto text = test::read_text(entry.path());
      if (rel == kInstalledStateRel) {
        auto state = parse_json(text).value();
        state["installed_at"] = "*";
        text = to_pretty_json(state);
      }
      files.emplace(rel, std::move(text));
    }
    return files;
  }
  // Every copy of `rel` in the backup folders.
  std::vector<std::string> backups_of(const std::string& rel) const {
    std::vector<std::string> copies;
    const auto backups = root() / ".kovrix-installer" / "backups";
    if (!stdfs::exists(backups)) return copies;
    for (const auto& folder : stdfs::directory_iterator(backups))
      if (stdfs::exists(folder.path() / rel))
        copies.push_back(test::read_text(folder.path() / rel));
    return copies;
  }
  bool empty_or_absent(const char* service_sub) const {
    const auto folder = root() / ".kovrix-installer" / service_sub;
    return !stdfs::exists(folder) || stdfs::is_empty(folder);
  }
};

void edit(const Machine& machine, const std::string& rel, const std::string& text) {
  stdfs::remove(machine.root() / rel);
  test::write_text(machine.root() / rel, text);
}

struct Scenario {
  std::function<void(const Machine&)> set_up;  // lays out the starting target
  const Installation* installation;
  std::string command;
  std::string args;
  bool edited_file = false;  // the user's text at kEdited must survive
  // The user edits kEdited after the crash, before the next command: the edit must survive.
  bool edited_after_crash = false;
};

class CrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new test::TempDir;
    current_ = new Installation(tree_->path() / "current", plugin_bundle("2.3.0", ""), {});
    older_ = new Installation(tree_->path() / "older", plugin_bundle("2.2.0", "\nold\n"),
                              current_->exe());
  }
  static void TearDownTestSuite() {
    delete older_;
    delete current_;
    delete tree_;
  }

  // Answers the number of mutation points, after checking every one of them.
  std::uint64_t crash_at_every_point(const Scenario& scenario) {
    const Machine start{tmp_.path() / "start"};
    stdfs::create_directories(start.base);
    scenario.set_up(start);
    const Files before = start.target();

    const Machine reference{tmp_.path() / "reference"};
    stdfs::copy(start.base, reference.base, stdfs::copy_options::recursive);
    const auto count_file = tmp_.path() / "count";
    auto complete = reference.run(*scenario.installation, scenario.command, scenario.args,
                                  {{"KOVRIX_FAULT_COUNT_FILE", count_file.string()}});
    EXPECT_EQ(complete.exit_code, 0) << complete.err;
    const Files after = reference.target();
    EXPECT_NE(before, after);
    const std::uint64_t points = std::stoull(test::read_text(count_file));

    bool saw_before = false, saw_after = false;
    test::for_each_mutation_point(points, "mutation point", [&](std::uint64_t n) {
      const Machine machine{tmp_.path() / ("crash-" + std::to_string(n))};
      stdfs::copy(start.base, machine.base, stdfs::copy_options::recursive);
      auto crashed = machine.run(*scenario.installation, scenario.command, scenario.args,
                                 {{"KOVRIX_FAULT_EXIT_AT", std::to_string(n)}});
      EXPECT_EQ(crashed.exit_code, platform::fault::kExitCode) << crashed.out << crashed.err;
      if (scenario.edited_after_crash) edit(machine, kEdited, kAfterCrashText);
      auto next = machine.run(*current_, "get_status");
      EXPECT_EQ(next.exit_code, 0) << next.err;
      const Files now = machine.target();
      if (scenario.edited_after_crash) {
        // The edit makes the target neither before nor after; it must only never be lost.
        expect_kept(machine, now, kAfterCrashText);
        EXPECT_TRUE(machine.empty_or_absent("transactions"));
        saw_before = saw_after = true;
      } else {
        saw_before = saw_before || now == before;
        saw_after = saw_after || now == after;
        expect_settled(machine, scenario, now, before, after);
      }
      stdfs::remove_all(machine.base);
    });
    EXPECT_TRUE(saw_before);
    EXPECT_TRUE(saw_after);
    if (scenario.edited_after_crash) return points;

    test::for_each_mutation_point(points, "failing mutation", [&](std::uint64_t n) {
      const Machine machine{tmp_.path() / ("fail-" + std::to_string(n))};
      stdfs::copy(start.base, machine.base, stdfs::copy_options::recursive);
      auto failed = machine.run(*scenario.installation, scenario.command, scenario.args,
                                {{"KOVRIX_FAULT_FAIL_AT", std::to_string(n)}});
      // The failed command undid its own change; what it could not clean up of its service
      // folder is the retry's recovery to finish.
      const Files now = machine.target();
      EXPECT_TRUE(now == before || now == after);
      if (failed.exit_code == 0) {
        EXPECT_EQ(now, after);
      } else {
        EXPECT_EQ(failed.exit_code, 1) << failed.err;
        EXPECT_TRUE(failed.err.contains("\"code\"")) << failed.err;
      }
      auto retried = machine.run(*scenario.installation, scenario.command, scenario.args);
      EXPECT_EQ(retried.exit_code, 0) << retried.err;
      expect_settled(machine, scenario, machine.target(), after, after);
      stdfs::remove_all(machine.base);
    });
    std::cout << "[ points   ] " << points << " mutation points\n";
    RecordProperty("mutation_points", static_cast<int>(points));
    return points;
  }

  void expect_settled(const Machine& machine, const Scenario& scenario, const Files& now,
                      const Files& before, const Files& after) {
    EXPECT_TRUE(now == before || now == after);
    EXPECT_TRUE(machine.empty_or_absent("transactions"));
    EXPECT_TRUE(machine.empty_or_absent("removals"));
    if (scenario.edited_file) expect_kept(machine, now, kUserText);
  }

  // `text` is at kEdited, or in a backup folder's copy of it.
  static void expect_kept(const Machine& machine, const Files& now, const std::string& text) {
    auto copies = machine.backups_of(kEdited);
    auto in_place = now.find(kEdited);
    EXPECT_TRUE((in_place != now.end() && in_place->second == text) ||
                std::ranges::find(copies, text) != copies.end());
  }

  static Scenario prepared_then_edited(std::string command, std::string args) {
    return {[](const Machine& m) {
              ASSERT_EQ(m.run(*current_, "prepare_plugin", kNoConsent).exit_code, 0);
              edit(m, kEdited, kUserText);
            },
            current_, std::move(command), std::move(args), true};
  }

  static inline test::TempDir* tree_ = nullptr;
  static inline Installation* current_ = nullptr;
  static inline Installation* older_ = nullptr;
  test::TempDir tmp_;
};

TEST_F(CrashTest, FreshPrepare) {
  crash_at_every_point({[](const Machine&) {}, current_, "prepare_plugin", kNoConsent});
}

TEST_F(CrashTest, RepairWithConsentBacksUpTheEditedFile) {
  crash_at_every_point(prepared_then_edited("prepare_plugin", kModifiedConsent));
}

TEST_F(CrashTest, UpdateFromOneBundleToAnother) {
  crash_at_every_point({[](const Machine& m) {
                          ASSERT_EQ(m.run(*older_, "prepare_plugin", kNoConsent).exit_code, 0);
                        },
                        current_, "prepare_plugin", kNoConsent});
}

// A crash at any point of an update, then the user edits a file the update switches, then
// the next command recovers: the edit stays in place or goes into a backup, never away.
TEST_F(CrashTest, AnEditAfterTheCrashSurvivesRecovery) {
  crash_at_every_point({[](const Machine& m) {
                          ASSERT_EQ(m.run(*older_, "prepare_plugin", kNoConsent).exit_code, 0);
                        },
                        current_, "prepare_plugin", kNoConsent, false, true});
}

TEST_F(CrashTest, RemoveKeepingAnEditedFile) {
  crash_at_every_point(prepared_then_edited("remove_prepared_files", "{}"));
}

}  // namespace
}  // namespace kovrix::install

#endif  // KOVRIX_TEST_HOOKS
