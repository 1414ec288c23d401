// The start-up sync brings prepared targets up to the active bundle once it changed, and leaves
// a machine where nothing was prepared as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "endpoint/endpoint_fixture.hpp"

namespace kovrix::test {
namespace {

namespace stdfs = std::filesystem;

const std::string kSync = "sync_bundle_after_update";

using BundleSyncTest = EndpointTest;

TEST_F(BundleSyncTest, FreshMachineIsLeftUnprepared) {
  LoopbackMachine machine;
  Json synced = machine.succeed(kSync);
  EXPECT_EQ(synced, Json::parse(R"({"marketplace":null,"claude":null,"claudeSyncError":null})"));
  // Only what every status read creates: the marketplace root and its lock.
  EXPECT_TRUE(stdfs::is_regular_file(machine.marketplace() / ".kovrix-installer/operation.lock"));
  EXPECT_FALSE(stdfs::exists(machine.marketplace() / ".kovrix-installer/installed-state.json"));
  EXPECT_FALSE(stdfs::exists(machine.marketplace() / ".agents"));
  EXPECT_FALSE(stdfs::exists(machine.claude_folder()));
  EXPECT_FALSE(stdfs::exists(machine.cache()));
}

TEST_F(BundleSyncTest, PreparedTargetsFollowANewActiveBundle) {
  const auto release = publish("2.4.0");
  LoopbackMachine machine;
  machine.succeed("prepare_plugin", kNoConsents);
  machine.succeed("prepare_claude_folder", kNoConsents);
  // Nothing changed yet: nothing to do.
  EXPECT_EQ(machine.succeed(kSync),
            Json::parse(R"({"marketplace":null,"claude":null,"claudeSyncError":null})"));

  // The active bundle changes under the prepared targets: the content cache of a machine that
  // installed 2.4.0 is put in place, as if an install had stopped right after activation.
  LoopbackMachine donor;
  donor.succeed("install_plugin_content_update", kNoConsent);
  stdfs::copy(donor.cache(), machine.cache(), stdfs::copy_options::recursive);
  EXPECT_EQ(machine.succeed("get_status")["updateRequired"], true);

  Json synced = machine.succeed(kSync);
  EXPECT_EQ(synced["marketplace"]["status"]["installedPluginVersion"], "2.4.0");
  EXPECT_EQ(synced["marketplace"]["status"]["updateRequired"], false);
  EXPECT_EQ(synced["claude"]["status"]["installedPluginVersion"], "2.4.0");
  EXPECT_EQ(synced["claudeSyncError"], nullptr);
  EXPECT_EQ(read_text(machine.marketplace() / kSkillFile), changed_text(kSkillFile, "2.4.0"));
  EXPECT_EQ(read_text(machine.claude_folder() / kClaudeFile),
            changed_text(kClaudeBundleFile, "2.4.0"));
  // The sync downloads nothing.
  EXPECT_EQ(endpoint_.requests(release.archive_uri), 1);

  EXPECT_EQ(machine.succeed(kSync),
            Json::parse(R"({"marketplace":null,"claude":null,"claudeSyncError":null})"));
}

}  // namespace
}  // namespace kovrix::test
