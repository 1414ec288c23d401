// The answers of the operations on an install target: the status a scan reports and the
// outcome of a change. Plain values; app/payloads.hpp writes them for the page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/bundle.hpp"

namespace kovrix::install {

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

// The snake_case names of the values, as declared.
std::string_view to_text(FileCondition value);
std::string_view to_text(InstallPhase value);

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
  bundle::BundleOrigin bundle_origin = bundle::BundleOrigin::embedded;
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

}  // namespace kovrix::install
