/*
 * Runs the status commands against temporary folders, mostly by starting the real installer
 * executable with "invoke" and parsing its output. Machine describes one such set of folders in
 * two forms: environment variables for the child process, and an AppEnv for calls made inside the
 * test. Both name the same places, so a test can lay out files or take the lock in its own process
 * and then see how the executable reports them. Expected digests and file lists are read from the
 * shipped bundle instead of being written here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands.hpp"
#include "app/context.hpp"
#include "base/encoding.hpp"
#include "base/json.hpp"
#include "bundle/bundle.hpp"
#include "config.hpp"
#include "install/operation_lock.hpp"
#include "support/paths.hpp"

namespace kovrix {
namespace {

// A path as the page is shown it: UTF-8, with the system's own separator throughout.
std::string shown(std::filesystem::path path) {
  // The path is taken by value because make_preferred changes it in place.
  return path_text(path.make_preferred());
}

// A fresh home and data folder for the real executable.
struct Machine {
  // Must stay the first member: the folders below are built from temp.path(), and members are
  // initialised in the order they are declared. The folders are only named here, not created.
  test::TempDir temp;
  std::filesystem::path home = temp.path() / "home";
  std::filesystem::path data = temp.path() / "data";
  std::filesystem::path app_data = data / config::kApplicationId;

  test::ProcessResult invoke(const std::string& command) const {
    return test::run_process({test::installer_exe().string(), "invoke", command},
                             test::user_folders_env(home, data));
  }
  // The first two functions capture this, so the Machine must outlive the AppEnv and any copy of
  // it.
  app::AppEnv env() const {
    app::AppEnv env;
    env.app_data_folder = [this] { return app::SystemResult<std::filesystem::path>(app_data); };
    env.home_folder = [this] { return app::SystemResult<std::filesystem::path>(home); };
    env.resource_folder = [] {
      return app::SystemResult<std::filesystem::path>(test::share_dir());
    };
    return env;
  }
};

Json parse_answer(const test::ProcessResult& result) {
  // ASSERT macros work only in functions that return void, so failures are recorded and a null
  // Json is returned. The caller's checks then fail in turn, and an empty result is never
  // dereferenced.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  auto json = parse_json(result.out);
  EXPECT_TRUE(json.has_value()) << result.out;
  return json ? *json : Json();
}

bundle::VerifiedBundle shipped() {
  return bundle::locate_shipped_bundle(bundle::resources_in(test::share_dir())).value();
}

// Copies the bundle's files into the target and records them as a preparation would.
void lay_out_installed(const install::OperationContext& ctx) {
  for (const auto& file : ctx.bundle.metadata.files) {
    // Bundle paths can have subfolders, so the parent is created first. copy_file throws if the
    // target file already exists, so this suits only a target that has not been laid out yet.
    const auto to = ctx.target.root / file.path;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(ctx.bundle.folder / file.path, to);
  }
  // The version, digest and file list come from the same bundle the files were copied from, so the
  // records agree with what is on disk.
  install::InstalledState state;
  state.installer_version = "1.5.0";
  state.plugin_version = ctx.bundle.metadata.plugin_version;
  state.plugin_bundle_sha256 = ctx.bundle.metadata.plugin_bundle_sha256;
  state.installed_at = "2026-01-01T00:00:00+00:00";
  state.source_repository = ctx.bundle.metadata.source.repository;
  state.source_commit = ctx.bundle.metadata.source.commit;
  state.managed_files = ctx.bundle.metadata.files;
  // Needed before the two writes below, since std::ofstream does not create folders and would fail
  // without an exception.
  std::filesystem::create_directories((ctx.target.root / kServiceFolderName));
  // Binary mode keeps line ends as serialized on Windows too. The stream is a temporary, so it is
  // flushed and closed at the end of the statement, before the executable is started.
  std::ofstream((ctx.target.root / kManagedFilesRel), std::ios::binary)
      << install::serialize_state_manifest(install::ManagedFilesState{1, state.managed_files});
  std::ofstream((ctx.target.root / kInstalledStateRel), std::ios::binary)
      << install::serialize_state_manifest(state);
}

TEST(StatusCommandsTest, FreshMachine) {
  Machine machine;
  const auto bundle = shipped();

  const auto status = parse_answer(machine.invoke("get_status"));
  EXPECT_EQ(status["appVersion"], "1.5.0");
  EXPECT_EQ(status["phase"], "not_prepared");
  EXPECT_TRUE(status["installedPluginVersion"].is_null());
  EXPECT_EQ(status["bundleOrigin"], "embedded");
  EXPECT_EQ(status["pluginBundleSha256"], bundle.metadata.plugin_bundle_sha256);
  EXPECT_EQ(status["marketplacePath"],
            shown(machine.app_data / "marketplace/.agents/plugins/marketplace.json"));
  ASSERT_EQ(status["files"].size(), bundle.metadata.files.size());
  // On a fresh machine each bundle file is listed as missing with no actual digest, yet
  // needsRepair stays false: an empty target is "not prepared", not damaged.
  for (const auto& file : status["files"]) {
    EXPECT_EQ(file["condition"], "missing");
    EXPECT_TRUE(file["actualSha256"].is_null());
  }
  EXPECT_EQ(status["unknownFiles"], Json::array());
  for (const char* flag : {"canOpenCodex", "needsRepair", "updateRequired", "downgradeDetected"})
    EXPECT_EQ(status[flag], false) << flag;
  // The status read took the lock: the root now holds exactly the service folder and the
  // empty lock file.
  const auto lock = machine.app_data / "marketplace" / kOperationLockRel;
  ASSERT_TRUE(std::filesystem::is_regular_file(lock));
  EXPECT_EQ(std::filesystem::file_size(lock), 0u);
  std::vector<std::filesystem::path> entries;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(machine.app_data / "marketplace"))
    entries.push_back(entry.path());
  EXPECT_EQ(entries.size(), 2u);

  const auto claude = parse_answer(machine.invoke("get_claude_status"));
  EXPECT_EQ(claude["status"]["phase"], "not_prepared");
  EXPECT_EQ(claude["status"]["marketplacePath"], shown(machine.home / "Kovrix/CLAUDE.md"));
  EXPECT_EQ(claude["folderPath"], shown(machine.home / "Kovrix"));
  EXPECT_EQ(claude["projectCommit"], bundle.metadata.claude_project.commit);
  EXPECT_EQ(claude["mcpUrl"], bundle::mcp_endpoint_url());
  // The second target is compared with the bundle derived from the shipped one, since its file
  // list and digest are those of the derived bundle.
  const auto project = bundle::derive_claude_project_bundle(bundle).value();
  ASSERT_EQ(claude["status"]["files"].size(), project.metadata.files.size());
  EXPECT_EQ(claude["status"]["files"][0]["path"], project.metadata.files[0].path);
  EXPECT_EQ(claude["status"]["pluginBundleSha256"], project.metadata.plugin_bundle_sha256);
  // Machine never creates the home folder, so this shows that get_claude_status left nothing
  // there, in contrast to get_status, which created its target folder for the lock.
  EXPECT_FALSE(std::filesystem::exists(machine.home));
}

TEST(StatusCommandsTest, InstalledTargetsAreReadyThroughTheRealExecutable) {
  Machine machine;
  const auto env = machine.env();
  // The contexts are resolved in this process, but from the folders the executable is given, so it
  // finds these files as its own installed state.
  lay_out_installed(app::resolve_codex_context(env).value());
  lay_out_installed(app::resolve_claude_context(env).value().context);

  const auto status = parse_answer(machine.invoke("get_status"));
  EXPECT_EQ(status["phase"], "installed_bundle");
  EXPECT_EQ(status["canOpenCodex"], true);
  EXPECT_EQ(status["unknownFiles"], Json::array());
  const auto claude = parse_answer(machine.invoke("get_claude_status"));
  EXPECT_EQ(claude["status"]["phase"], "installed_bundle");
  EXPECT_EQ(claude["status"]["canOpenCodex"], true);
}

TEST(StatusCommandsTest, ALockHeldElsewhereFailsTheCallAtOnce) {
  Machine machine;
  const auto ctx = app::resolve_codex_context(machine.env()).value();
  // Held by this process while the child runs. The variable has to stay in scope until invoke
  // returns, or the child could take the lock and succeed.
  auto lock = install::acquire_operation_lock(fs::Root::open_target(ctx.target.root).value());
  ASSERT_TRUE(lock.has_value());
  const auto result = machine.invoke("get_status");
  // A failed command exits with 1, leaves standard output empty and writes its error as one line
  // of JSON to standard error.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(
      result.err,
      R"({"code":"operation_in_progress","message":"Другая копия установщика уже меняет файлы. Дождитесь завершения и повторите.","details":[]})"
      "\n");
}

TEST(StatusCommandsTest, FolderErrorsOfTheContexts) {
  Machine machine;
  auto env = machine.env();
  env.home_folder = [] {
    return app::SystemResult<std::filesystem::path>(std::unexpected("no home"));
  };
  auto claude = app::get_claude_status(env);
  ASSERT_FALSE(claude.has_value());
  EXPECT_EQ(claude.error().code, "home_dir_unavailable");
  EXPECT_EQ(claude.error().message, "Не удалось определить домашнюю папку: no home");

  // The home folder still fails at this point, yet get_claude_status now reports
  // app_data_unavailable, so the app data error takes precedence when both are missing.
  env.app_data_folder = [] {
    return app::SystemResult<std::filesystem::path>(std::unexpected("no data"));
  };
  for (const auto& command : {app::get_status, app::get_claude_status}) {
    auto result = command(env);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "app_data_unavailable");
  }
  // Starts again from working folders, so the resource folder is the single cause of the next
  // error.
  env = machine.env();
  env.resource_folder = [&machine] {
    return app::SystemResult<std::filesystem::path>(machine.temp.path() / "nothing");
  };
  EXPECT_EQ(app::get_status(env).error().code, "io_error");
  // None of the failed calls above created the target folder, including those made while the app
  // data folder was available.
  EXPECT_FALSE(std::filesystem::exists(machine.app_data / "marketplace"));
}

}  // namespace
}  // namespace kovrix
