// A release directory damaged after it was installed blocks every command that needs the
// active bundle, until the retry command moves the pointer aside; a later install unpacks the
// release afresh and sets the damaged directory aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "endpoint/endpoint_fixture.hpp"

namespace kovrix::test {
namespace {

namespace stdfs = std::filesystem;

using ContentCacheRecoveryTest = EndpointTest;

TEST_F(ContentCacheRecoveryTest, CorruptReleaseBlocksEveryContextUntilRetryMovesThePointer) {
  const auto release = publish("2.4.0");
  LoopbackMachine machine;
  machine.succeed("install_plugin_content_update", kNoConsent);
  const std::string directory = directory_of(release);
  change_one_byte(machine.cache() / directory / "plugin-bundle" / kSkillFile, 0);

  const struct {
    const char* command;
    std::string args;
  } blocked[] = {
      {"get_status", "{}"},
      {"get_claude_status", "{}"},
      {"check_plugin_content_update", "{}"},
      {"install_plugin_content_update", kConsent},
      {"sync_bundle_after_update", "{}"},
      {"prepare_plugin", kNoConsents},
      {"prepare_claude_folder", kNoConsents},
      {"remove_prepared_files", "{}"},
  };
  for (const auto& c : blocked) {
    SCOPED_TRACE(c.command);
    Json error = machine.expect_error(c.command, c.args);
    EXPECT_EQ(error["code"], "content_cache_corrupt");
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(
        "Active content cache не прошёл проверку: "))
        << error.dump();
  }
  EXPECT_EQ(endpoint_.requests(release.archive_uri), 1);
  EXPECT_EQ(active_record(machine)["directory"], directory);

  // Retry compares with the shipped bundle, so the installed 2.4.0 is offered again.
  Json retried = machine.succeed("retry_plugin_content_update");
  EXPECT_EQ(retried["state"], "available");
  EXPECT_EQ(retried["currentPluginVersion"], "2.3.0");
  EXPECT_EQ(retried["release"]["pluginVersion"], "2.4.0");
  const auto names = machine.cache_names();
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  EXPECT_EQ(names[0], directory);
  EXPECT_TRUE(names[1].starts_with("active.invalid-") && names[1].ends_with(".json")) << names[1];

  Json status = machine.succeed("get_status");
  EXPECT_EQ(status["bundleOrigin"], "embedded");
  EXPECT_EQ(status["embeddedPluginVersion"], "2.3.0");
  EXPECT_EQ(status["installedPluginVersion"], "2.4.0");
  // The target holds 2.4.0, newer than the shipped bundle: check has nothing to offer.
  EXPECT_EQ(machine.succeed("check_plugin_content_update")["state"], "up_to_date");

  // Without a pointer, the release is downloaded again; the damaged directory is set aside and
  // the release unpacked afresh under its own name.
  Json installed = machine.succeed("install_plugin_content_update", kNoConsent);
  EXPECT_EQ(endpoint_.requests(release.archive_uri), 2);
  EXPECT_EQ(installed["operation"]["status"]["bundleOrigin"], "remote");
  EXPECT_EQ(active_record(machine)["directory"], directory);
  EXPECT_EQ(read_text(machine.cache() / directory / "plugin-bundle" / kSkillFile),
            changed_text(kSkillFile, "2.4.0"));
  int set_aside = 0;
  for (const auto& name : machine.cache_names())
    set_aside += name.starts_with(".invalid-" + directory + "-") ? 1 : 0;
  EXPECT_EQ(set_aside, 1) << testing::PrintToString(machine.cache_names());
  EXPECT_EQ(machine.succeed("get_status")["bundleOrigin"], "remote");
}

}  // namespace
}  // namespace kovrix::test
