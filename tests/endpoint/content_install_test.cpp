// Checking for and installing content updates through the real loopback installer, against the
// feed served by nginx: what is downloaded, what lands in the cache and in the targets, and
// the hand-off to Codex.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "endpoint/endpoint_fixture.hpp"

namespace kovrix::test {
namespace {

namespace stdfs = std::filesystem;

// The check command reports what the feed offers without fetching the archive; the install command
// downloads when needed, activates the release and then writes the targets.
const std::string kCheck = "check_plugin_content_update";
const std::string kInstall = "install_plugin_content_update";

using ContentInstallTest = EndpointTest;

// Every file the status lists is on disk with the digest it expects.
void expect_all_unchanged(Json status) {
  // A failed ASSERT here leaves this helper and not the calling test, which goes on with its
  // remaining checks.
  ASSERT_TRUE(status.contains("files")) << status.dump();
  // Without this an empty list would pass, since the loop below would have nothing to compare.
  EXPECT_FALSE(status["files"].empty());
  for (auto& file : status["files"]) {
    EXPECT_EQ(file["condition"], "unchanged") << file.dump();
    EXPECT_EQ(file["actualSha256"], file["expectedSha256"]) << file.dump();
  }
}

TEST_F(ContentInstallTest, ShippedVersionIsDownloadedOnceThenTakenFromTheCache) {
  const auto release = publish("2.3.0");
  LoopbackMachine machine;

  Json check = machine.succeed(kCheck);
  // Equal versions count as up to date for the check, yet the install below still downloads,
  // because nothing has been cached so far.
  EXPECT_EQ(check["state"], "up_to_date");
  EXPECT_EQ(check["installerVersion"], "1.5.0");
  EXPECT_EQ(check["currentPluginVersion"], "2.3.0");
  EXPECT_EQ(check["release"]["pluginVersion"], "2.3.0");
  EXPECT_EQ(check["release"]["bundleSize"], release.size);
  // The size and version above come from the manifest, so a check must not cost an archive
  // download.
  EXPECT_EQ(endpoint_.requests(release.archive_uri), 0);

  // No active.json yet: the equal version is downloaded, cached, activated and prepared.
  Json first = machine.succeed(kInstall, kNoConsent);
  EXPECT_EQ(endpoint_.requests(release.archive_uri), 1);
  EXPECT_EQ(endpoint_.requests(release.archive_uri + ".sig"), 1);
  EXPECT_EQ(first["release"]["pluginVersion"], "2.3.0");
  Json& status = first["operation"]["status"];
  EXPECT_EQ(status["bundleOrigin"], "remote");
  EXPECT_EQ(status["embeddedPluginVersion"], "2.3.0");
  EXPECT_EQ(status["installedPluginVersion"], "2.3.0");
  EXPECT_EQ(status["canOpenCodex"], true);
  expect_all_unchanged(status);
  EXPECT_FALSE(first["operation"]["changedFiles"].empty());
  // No Codex handler is registered on this machine, so there is nothing to hand over to; the next
  // test covers both situations.
  EXPECT_EQ(first["codexOpened"], false);
  // The Claude folder was never prepared here. An install leaves it alone and reports neither a
  // result nor an error for it.
  EXPECT_FALSE(first.contains("claudeOperation"));
  EXPECT_FALSE(first.contains("claudeSyncError"));
  EXPECT_TRUE(stdfs::is_regular_file(machine.marketplace() / ".agents/plugins/marketplace.json"));
  EXPECT_EQ(read_text(machine.marketplace() / kSkillFile),
            read_text(source_dir() / "plugin" / kSkillFile));

  // The cache holds the release exactly as served, and the pointer names it.
  const std::string directory = directory_of(release);
  // Comparing the whole list also catches temporary files or directories left behind by the
  // install.
  EXPECT_EQ(machine.cache_names(), (std::vector<std::string>{directory, "active.json"}));
  EXPECT_EQ(active_record(machine),
            Json::parse(R"({"schema_version":1,"plugin_version":"2.3.0","archive_sha256":")" +
                        release.sha256 + R"(","directory":")" + directory + R"("})"));
  EXPECT_EQ(read_text(machine.cache() / directory / "bundle.tar.gz"),
            read_text(release.archive_file));
  // The manifest is compared as text, so storing it parsed and written out again would fail here
  // even with equal values.
  EXPECT_EQ(read_text(machine.cache() / directory / "release.json"),
            read_text(endpoint_.webroot() / "codex-plugin-content/latest.json"));
  EXPECT_TRUE(stdfs::is_regular_file(machine.cache() / directory / "plugin-bundle-files.json"));

  // Every later context uses the cached release.
  EXPECT_EQ(machine.succeed("get_status")["bundleOrigin"], "remote");
  EXPECT_EQ(machine.succeed(kCheck)["state"], "up_to_date");

  // Installing again takes the cached release: nothing downloaded, nothing changed.
  Json again = machine.succeed(kInstall, kNoConsent);
  // The counters run on through the test: still 1 means that the second install added no request.
  EXPECT_EQ(endpoint_.requests(release.archive_uri), 1);
  EXPECT_EQ(endpoint_.requests(release.archive_uri + ".sig"), 1);
  EXPECT_EQ(again["operation"]["changedFiles"], Json::array());
  expect_all_unchanged(again["operation"]["status"]);
  EXPECT_EQ(machine.cache_names(), (std::vector<std::string>{directory, "active.json"}));
}

TEST_F(ContentInstallTest, NewerReleaseUpdatesBothTargetsAndHandsOverToCodex) {
  const auto release = publish("2.4.0");
  // Both passes share one published release but use a fresh machine, so the second pass has to
  // download again despite the first one's cache.
  for (const bool handler : {false, true}) {
    SCOPED_TRACE(handler ? "Codex handler registered" : "no Codex handler");
    LoopbackMachine machine;
    if (handler) machine.register_codex_handler();
    // Both targets are filled from the shipped 2.3.0 first. This makes 2.4.0 an update for them,
    // and preparing the Claude folder is what makes the install include it.
    machine.succeed("prepare_plugin", kNoConsents);
    machine.succeed("prepare_claude_folder", kNoConsents);

    Json check = machine.succeed(kCheck);
    EXPECT_EQ(check["state"], "available");
    EXPECT_EQ(check["currentPluginVersion"], "2.3.0");
    EXPECT_EQ(check["release"]["pluginVersion"], "2.4.0");
    EXPECT_EQ(check["release"]["publishedAt"], "2026-12-01T09:30:00+00:00");

    // The request counter covers both passes: it stands at 0 here in the first and at 1 in the
    // second, hence the comparison with a remembered value.
    const int downloads = endpoint_.requests(release.archive_uri);
    Json installed = machine.succeed(kInstall, kNoConsent);
    EXPECT_EQ(endpoint_.requests(release.archive_uri), downloads + 1);
    EXPECT_EQ(installed["release"]["pluginVersion"], "2.4.0");
    Json& codex = installed["operation"];
    EXPECT_EQ(codex["status"]["installedPluginVersion"], "2.4.0");
    EXPECT_EQ(codex["status"]["bundleOrigin"], "remote");
    expect_all_unchanged(codex["status"]);
    EXPECT_NE(std::ranges::find(codex["changedFiles"], Json(kSkillFile)),
              codex["changedFiles"].end())
        << codex["changedFiles"].dump();
    EXPECT_EQ(read_text(machine.marketplace() / kSkillFile), changed_text(kSkillFile, "2.4.0"));

    // The Claude folder, prepared before, comes along.
    ASSERT_TRUE(installed.contains("claudeOperation")) << installed.dump();
    EXPECT_FALSE(installed.contains("claudeSyncError"));
    Json& claude = installed["claudeOperation"];
    EXPECT_EQ(claude["status"]["installedPluginVersion"], "2.4.0");
    expect_all_unchanged(claude["status"]);
    // The Claude file has one path in the prepared folder and another in the bundle, so the
    // expected text is looked up under the bundle's path.
    EXPECT_EQ(read_text(machine.claude_folder() / kClaudeFile),
              changed_text(kClaudeBundleFile, "2.4.0"));

    // The install succeeds either way; a missing handler shows up as false and not as an error.
    EXPECT_EQ(installed["codexOpened"], handler);
    if (handler) {
      // The rest of the link carries the marketplace path, which belongs to the individual
      // machine, so the comparison stops before it.
      EXPECT_TRUE(machine.received_link().starts_with("codex://plugins/kovrix?marketplacePath="))
          << machine.received_link();
    }

    // Again: the cached release, no download, both targets already current.
    Json again = machine.succeed(kInstall, kNoConsent);
    EXPECT_EQ(endpoint_.requests(release.archive_uri), downloads + 1);
    EXPECT_EQ(again["operation"]["changedFiles"], Json::array());
    EXPECT_EQ(again["claudeOperation"]["changedFiles"], Json::array());
  }
}

TEST_F(ContentInstallTest, ModifiedFileStopsTheInstallAfterActivationUntilConsent) {
  const auto release = publish("2.4.0");
  LoopbackMachine machine;
  machine.succeed("prepare_plugin", kNoConsents);
  const std::string mine = "changed by the user\n";
  // The edit comes after the preparation, so the file no longer has the digest recorded for it and
  // counts as modified.
  write_text(machine.marketplace() / kSkillFile, mine);

  Json refused = machine.expect_error(kInstall, kNoConsent);
  EXPECT_EQ(refused["code"], "modified_files_confirmation_required");
  EXPECT_EQ(refused["message"], "Найдены изменённые файлы. Они не были перезаписаны.");
  EXPECT_EQ(refused["details"], Json::array({kSkillFile}));
  EXPECT_EQ(read_text(machine.marketplace() / kSkillFile), mine);
  // The release was cached and activated before the target refused.
  EXPECT_EQ(active_record(machine)["directory"], directory_of(release));
  Json status = machine.succeed("get_status");
  // Despite its name, this field follows the active bundle: it says 2.4.0 although the installer
  // ships 2.3.0. Together with the next line it shows the state in between, with the release
  // active and the target still old.
  EXPECT_EQ(status["embeddedPluginVersion"], "2.4.0");
  EXPECT_EQ(status["installedPluginVersion"], "2.3.0");

  // With consent the cached release is used: no second download.
  Json installed = machine.succeed(kInstall, kConsent);
  // The single download was made by the refused call. The consented call finds that release in the
  // cache and must not repeat the work.
  EXPECT_EQ(endpoint_.requests(release.archive_uri), 1);
  EXPECT_EQ(endpoint_.requests(release.archive_uri + ".sig"), 1);
  EXPECT_EQ(read_text(machine.marketplace() / kSkillFile), changed_text(kSkillFile, "2.4.0"));
  expect_all_unchanged(installed["operation"]["status"]);
  // The user's text is kept in the backup the answer names.
  ASSERT_TRUE(installed["operation"]["backupDirectory"].is_string()) << installed.dump();
  // The answer gives the backup directory relative to the marketplace root.
  const stdfs::path backup =
      machine.marketplace() / installed["operation"]["backupDirectory"].get<std::string>();
  // Looks for the user's text in any file of the backup, so the test does not depend on how the
  // backup names or arranges its files.
  bool kept = false;
  for (const auto& entry : stdfs::recursive_directory_iterator(backup))
    kept = kept || (entry.is_regular_file() && read_text(entry.path()) == mine);
  EXPECT_TRUE(kept) << backup;
}

// The Claude folder's refusal is part of the answer; the Codex update stands.
TEST_F(ContentInstallTest, ClaudeFolderFailureIsReportedInTheAnswer) {
  publish("2.4.0");
  LoopbackMachine machine;
  machine.succeed("prepare_plugin", kNoConsents);
  machine.succeed("prepare_claude_folder", kNoConsents);
  // Just the Claude file is edited. The Codex target stays unmodified and can be updated without
  // consent, which separates the two outcomes.
  write_text(machine.claude_folder() / kClaudeFile, "my notes\n");

  Json installed = machine.succeed(kInstall, kNoConsent);
  EXPECT_EQ(installed["operation"]["status"]["installedPluginVersion"], "2.4.0");
  // The answer carries either an operation or an error for the Claude folder; here it must be the
  // error alone.
  EXPECT_FALSE(installed.contains("claudeOperation"));
  ASSERT_TRUE(installed.contains("claudeSyncError")) << installed.dump();
  EXPECT_EQ(installed["claudeSyncError"]["code"], "modified_files_confirmation_required");
  EXPECT_EQ(installed["claudeSyncError"]["details"], Json::array({kClaudeFile}));
  EXPECT_EQ(read_text(machine.claude_folder() / kClaudeFile), "my notes\n");
  // The targets now differ on purpose: Codex is at 2.4.0, while the refused Claude folder keeps
  // 2.3.0.
  EXPECT_EQ(machine.succeed("get_claude_status")["status"]["installedPluginVersion"], "2.3.0");
}

TEST_F(ContentInstallTest, OlderOrSameVersionReleasesAreRefusedWithoutDownload) {
  const auto installed = publish("2.4.0");
  LoopbackMachine machine;
  machine.succeed(kInstall, kNoConsent);
  ASSERT_EQ(active_record(machine)["directory"], directory_of(installed));

  // Version 2.3.5 is newer than the shipped 2.3.0 but older than the installed 2.4.0, so its
  // refusal shows that the active release is the one compared with. The second case keeps the
  // version and changes the content, which gives another digest.
  const struct {
    const char* name;
    std::string version;
    std::string mark;
    std::string message;
  } cases[] = {
      {"older", "2.3.5", "", "Удалённый bundle старее проверенной локальной версии."},
      {"same version, other archive", "2.4.0", " (rebuilt)",
       "Удалённый bundle не новее локальной версии и не является проверенным cache."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto offered = publish(c.version, "1.5.0", c.mark);
    // Guards the setup: with an equal digest the offer would be the cached release itself, and the
    // install would be allowed.
    ASSERT_NE(offered.sha256, installed.sha256);
    Json check = machine.succeed(kCheck);
    // The check treats both offers as nothing new and reports no error; the refusal comes with an
    // explicit install.
    EXPECT_EQ(check["state"], "up_to_date");
    EXPECT_EQ(check["currentPluginVersion"], "2.4.0");
    Json refused = machine.expect_error(kInstall, kNoConsent);
    EXPECT_EQ(refused["code"], "content_downgrade_blocked");
    EXPECT_EQ(refused["message"], c.message);
    // The original 2.4.0 was already fetched once, so zero is right here because the rebuilt
    // archive is served under its own address.
    EXPECT_EQ(endpoint_.requests(offered.archive_uri), 0);
    EXPECT_EQ(active_record(machine)["directory"], directory_of(installed));
  }
}

// Each refusal leaves the cache as it was: nothing at all on a fresh machine.
TEST_F(ContentInstallTest, RefusedDownloadsWriteNothingToTheCache) {
  // The cases fail at successive stages: 9.0.0 exceeds the installer's 1.5.0 and stops before the
  // archive is requested, a truncated archive fails on its size, and a changed byte keeps the size
  // and fails on the digest.
  const struct {
    const char* name;
    const char* min_installer;
    void (*damage)(const PublishedRelease&);
    const char* code;
    const char* message;
    int archive_requests;
  } cases[] = {
      {"one byte changed", "1.5.0",
       [](const PublishedRelease& r) { change_one_byte(r.archive_file, r.size / 2); },
       "content_hash_mismatch", "SHA-256 content bundle не совпадает с подписанным manifest.", 1},
      {"truncated", "1.5.0",
       [](const PublishedRelease& r) { truncate_file(r.archive_file, r.size - 100); },
       "content_size_mismatch", "Размер content bundle не совпадает с подписанным manifest.", 1},
      {"installer too old", "9.0.0", [](const PublishedRelease&) {}, "installer_update_required",
       "Для этого плагина сначала обновите установщик.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto release = publish("2.4.0", c.min_installer);
    // The damage must follow publishing, so that the manifest still describes the intact archive
    // and the served file no longer matches it.
    c.damage(release);
    // Every case serves the same archive name; count this case's requests only.
    const int downloads = endpoint_.requests(release.archive_uri);
    const int signatures = endpoint_.requests(release.archive_uri + ".sig");
    // A new machine for each case means an empty cache to start with, so whatever is found there
    // afterwards was written by the refused install.
    LoopbackMachine machine;
    Json refused = machine.expect_error(kInstall, kNoConsent);
    EXPECT_EQ(refused["code"], c.code);
    EXPECT_EQ(refused["message"], c.message);
    EXPECT_EQ(refused["details"], Json::array());
    EXPECT_EQ(endpoint_.requests(release.archive_uri), downloads + c.archive_requests);
    // The signature is fetched only after size and digest matched.
    EXPECT_EQ(endpoint_.requests(release.archive_uri + ".sig"), signatures);
    EXPECT_EQ(machine.cache_names(), std::vector<std::string>{});
    EXPECT_FALSE(stdfs::exists(machine.marketplace() / ".agents/plugins/marketplace.json"));
  }
  // Relies on the last case of the table, whose manifest demanding installer 9.0.0 is still being
  // served. Moving that case or adding one behind it changes what this check sees.
  Json check = LoopbackMachine().succeed(kCheck);
  EXPECT_EQ(check["state"], "requires_installer_update");
  EXPECT_EQ(check["release"]["minInstallerVersion"], "9.0.0");
}

TEST_F(ContentInstallTest, WithoutTheServerEveryUpdateCommandFailsAndNothingIsCached) {
  publish("2.4.0");
  endpoint_.stop();
  // Declared before the machine and kept in scope to the end of the test, so it is in place for
  // all three commands.
  const RefusingPort no_server;
  LoopbackMachine machine;
  // The elements of a braced list in a range-for must share one type, so the literals are wrapped
  // to make each pair hold two std::string values.
  for (const auto& [command, args] :
       {std::pair{kCheck, std::string("{}")},
        std::pair{std::string("retry_plugin_content_update"), std::string("{}")},
        std::pair{kInstall, kNoConsent}}) {
    SCOPED_TRACE(command);
    Json error = machine.expect_error(command, args);
    EXPECT_EQ(error["code"], "content_network_error");
    // The text after the colon is left open; the code and this fixed opening are what the test
    // holds on to.
    EXPECT_TRUE(
        error["message"].get<std::string>().starts_with("Не удалось получить обновление плагина: "))
        << error.dump();
  }
  // One machine runs all three commands, so this also covers anything an earlier one might have
  // left behind.
  EXPECT_EQ(machine.cache_names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kovrix::test
