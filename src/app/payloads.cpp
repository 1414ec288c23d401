/*
 * Builds the JSON answers for status reads, file operations, update checks and installs. Each
 * to_json overload fills one object and hands nested results to the overload for their type, so a
 * plugin status has the same shape alone, inside an operation outcome or inside a Claude folder
 * answer. The functions keep no state and only read their argument. The assignments follow the key
 * order that the header promises, so a new field belongs at the place it has in its type.
 */
#include "app/payloads.hpp"

#include "base/encoding.hpp"

namespace kovrix::app {
namespace {

// A present but empty string stays an empty string; only an absent value becomes null.
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The call depends on T: the overloads declared in payloads.hpp are visible here, while the one
// for InstallerError is found through the namespace of its type, since the names in this namespace
// hide it from ordinary lookup.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? to_json(*value) : Json(nullptr);
}

// Starting from an array makes an empty list come out as [] instead of null.
Json text_array(const std::vector<std::string>& values) {
  Json array = Json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

}  // namespace

Json to_json(const install::FileReport& report) {
  Json json = Json::object();
  json["path"] = report.path;
  json["condition"] = to_text(report.condition);
  json["expectedSha256"] = report.expected_sha256;
  json["actualSha256"] = optional_text(report.actual_sha256);
  return json;
}

Json to_json(const install::PluginStatus& status) {
  Json files = Json::array();
  for (const auto& report : status.files) files.push_back(to_json(report));
  Json json = Json::object();
  json["appVersion"] = status.app_version;
  json["embeddedPluginVersion"] = status.embedded_plugin_version;
  json["installedPluginVersion"] = optional_text(status.installed_plugin_version);
  json["bundleOrigin"] = to_text(status.bundle_origin);
  json["sourceCommit"] = status.source_commit;
  json["pluginBundleSha256"] = status.plugin_bundle_sha256;
  json["marketplacePath"] = path_text(status.marketplace_path);
  json["phase"] = to_text(status.phase);
  // The array is not used again, so moving it avoids copying every report.
  json["files"] = std::move(files);
  json["unknownFiles"] = text_array(status.unknown_files);
  json["canOpenCodex"] = status.can_open_codex;
  json["needsRepair"] = status.needs_repair;
  json["updateRequired"] = status.update_required;
  json["downgradeDetected"] = status.downgrade_detected;
  return json;
}

Json to_json(const install::OperationOutcome& outcome) {
  Json json = Json::object();
  json["status"] = to_json(outcome.status);
  json["message"] = outcome.message;
  json["changedFiles"] = text_array(outcome.changed_files);
  json["preservedFiles"] = text_array(outcome.preserved_files);
  json["backupDirectory"] = optional_text(outcome.backup_directory);
  return json;
}

// The three parts are independent, so an error from the Claude side can stand beside a finished
// marketplace outcome.
Json to_json(const BundleSyncResult& result) {
  Json json = Json::object();
  json["marketplace"] = optional_json(result.marketplace);
  json["claude"] = optional_json(result.claude);
  json["claudeSyncError"] = optional_json(result.claude_sync_error);
  return json;
}

Json to_json(const content::ReleaseSummary& release) {
  Json json = Json::object();
  json["pluginVersion"] = release.plugin_version;
  json["minInstallerVersion"] = release.min_installer_version;
  json["publishedAt"] = release.published_at;
  json["sourceCommit"] = release.source_commit;
  json["bundleSize"] = release.bundle_size;
  return json;
}

Json to_json(const content::ContentUpdateCheck& check) {
  Json json = Json::object();
  json["state"] = to_text(check.state);
  json["installerVersion"] = check.installer_version;
  json["currentPluginVersion"] = check.current_plugin_version;
  json["release"] = optional_json(check.release);
  return json;
}

Json to_json(const ClaudeFolderStatus& status) {
  Json json = Json::object();
  json["status"] = to_json(status.status);
  json["folderPath"] = path_text(status.folder_path);
  json["projectCommit"] = status.project_commit;
  json["mcpUrl"] = status.mcp_url;
  return json;
}

Json to_json(const ContentInstallResult& result) {
  Json json = Json::object();
  json["release"] = to_json(result.release);
  json["operation"] = to_json(result.operation);
  json["codexOpened"] = result.codex_opened;
  // A plain test instead of optional_json, which would write the key with null. Readers of this
  // payload must test whether the key exists.
  if (result.claude_operation) json["claudeOperation"] = to_json(*result.claude_operation);
  if (result.claude_sync_error) json["claudeSyncError"] = to_json(*result.claude_sync_error);
  return json;
}

Json to_json(const content::FoundUpdate& update) {
  Json json = Json::object();
  json["version"] = update.version;
  json["body"] = update.body;
  json["date"] = update.date ? Json(*update.date) : Json(nullptr);
  json["currentVersion"] = update.current_version;
  return json;
}

}  // namespace kovrix::app
