// The answers of the commands, as plain values, and their JSON form for the page.
//
// Every payload is written as a compact JSON object with camelCase keys in the order of the
// fields below. An absent optional is written as null with its key kept; only
// ContentInstallResult leaves its last two keys out when they are absent. Absolute paths are
// held as paths and written as text with invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace kovrix {

// Declaration order matters: the engine compares conditions by position ("modified" and
// everything after it needs consent).
enum class FileCondition { missing, unchanged, outdated, modified, unsafe };

enum class InstallPhase {
  not_prepared,
  ready_for_codex,
  installed_bundle,
  modified_files,
  incomplete_state
};

// Whether the active bundle is the shipped one or one from the content cache.
enum class BundleOrigin { embedded, remote };

enum class ContentUpdateState { up_to_date, available, requires_installer_update };

std::string_view to_text(FileCondition value);
std::string_view to_text(InstallPhase value);
std::string_view to_text(BundleOrigin value);
std::string_view to_text(ContentUpdateState value);

struct FileReport {
  std::string path;  // relative, '/'-separated
  FileCondition condition = FileCondition::missing;
  std::string expected_sha256;
  std::optional<std::string> actual_sha256;  // none when missing or unsafe
};

struct PluginStatus {
  std::string app_version;
  std::string embedded_plugin_version;
  std::optional<std::string> installed_plugin_version;
  BundleOrigin bundle_origin = BundleOrigin::embedded;
  std::string source_commit;
  std::string plugin_bundle_sha256;
  std::filesystem::path marketplace_path;  // the target's entry file
  InstallPhase phase = InstallPhase::not_prepared;
  std::vector<FileReport> files;
  std::vector<std::string> unknown_files;
  bool can_open_codex = false;
  bool needs_repair = false;
  bool update_required = false;
  bool downgrade_detected = false;
};

struct OperationOutcome {
  PluginStatus status;
  std::string message;
  std::vector<std::string> changed_files;
  std::vector<std::string> preserved_files;
  std::optional<std::string> backup_directory;  // relative to the target
};

struct BundleSyncResult {
  std::optional<OperationOutcome> marketplace;
  std::optional<OperationOutcome> claude;
  std::optional<InstallerError> claude_sync_error;
};

struct ReleaseSummary {
  std::string plugin_version;
  std::string min_installer_version;
  std::string published_at;
  std::string source_commit;
  std::uint64_t bundle_size = 0;
};

struct ContentUpdateCheck {
  ContentUpdateState state = ContentUpdateState::up_to_date;
  std::string installer_version;
  std::string current_plugin_version;
  std::optional<ReleaseSummary> release;
};

struct ClaudeFolderStatus {
  PluginStatus status;
  std::filesystem::path folder_path;
  std::string project_commit;
  std::string mcp_url;
};

struct ContentInstallResult {
  ReleaseSummary release;
  OperationOutcome operation;
  bool codex_opened = false;
  std::optional<OperationOutcome> claude_operation;  // key left out when absent
  std::optional<InstallerError> claude_sync_error;   // key left out when absent
};

// {code, message, details}: also the rejection value handed to the page.
Json to_json(const InstallerError& error);
Json to_json(const FileReport& report);
Json to_json(const PluginStatus& status);
Json to_json(const OperationOutcome& outcome);
Json to_json(const BundleSyncResult& result);
Json to_json(const ReleaseSummary& release);
Json to_json(const ContentUpdateCheck& check);
Json to_json(const ClaudeFolderStatus& status);
Json to_json(const ContentInstallResult& result);

}  // namespace kovrix
