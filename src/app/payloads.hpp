// The answers of the commands as the page reads them, and the answers only the commands make.
//
// Every payload is written as a compact JSON object with camelCase keys in the order of the
// fields of its type. An absent optional is written as null with its key kept; only
// ContentInstallResult leaves its last two keys out when they are absent. Absolute paths are
// held as paths and written as text with invalid UTF-8 replaced by U+FFFD. An error is written
// by base/error.hpp's to_json.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "content/feed.hpp"
#include "content/installer_update.hpp"
#include "content/release_manifest.hpp"
#include "install/status.hpp"

namespace kovrix::app {

struct BundleSyncResult {
  std::optional<install::OperationOutcome> marketplace;
  std::optional<install::OperationOutcome> claude;
  std::optional<InstallerError> claude_sync_error;
};

struct ClaudeFolderStatus {
  install::PluginStatus status;
  std::filesystem::path folder_path;
  std::string project_commit;
  std::string mcp_url;
};

struct ContentInstallResult {
  content::ReleaseSummary release;
  install::OperationOutcome operation;
  bool codex_opened = false;
  std::optional<install::OperationOutcome> claude_operation;  // key left out when absent
  std::optional<InstallerError> claude_sync_error;            // key left out when absent
};

Json to_json(const install::FileReport& report);
Json to_json(const install::PluginStatus& status);
Json to_json(const install::OperationOutcome& outcome);
Json to_json(const BundleSyncResult& result);
Json to_json(const content::ReleaseSummary& release);
Json to_json(const content::ContentUpdateCheck& check);
Json to_json(const ClaudeFolderStatus& status);
Json to_json(const ContentInstallResult& result);
// The updater's found update: {version, body, date, currentVersion}.
Json to_json(const content::FoundUpdate& update);

}  // namespace kovrix::app
