// The two install targets and the two state manifests kept in each target's service folder:
// `installed-state.json`, the authoritative record of what was installed, and
// `managed-files.json`, a second copy of its file list that must agree with it.
//
// Nothing here writes to disk. The transaction (transaction.hpp) writes the bytes that
// serialize_state_manifest() produces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bundle/bundle.hpp"
#include "bundle/service_paths.hpp"
#include "fs/gate.hpp"

namespace kovrix::install {

enum class TargetKind { codex, claude };

// The predicate every relative path recorded for a target must satisfy.
using PathRule = bool (*)(std::string_view);

struct InstallTarget {
  std::filesystem::path root;
  std::filesystem::path entry_file;      // what identifies the target to the outside app
  std::filesystem::path service_folder;  // root / .kovrix-installer
  std::filesystem::path state_path;      // service_folder / installed-state.json
  std::filesystem::path managed_path;    // service_folder / managed-files.json
  PathRule path_rule = nullptr;
  TargetKind kind = TargetKind::codex;
};

// The Codex marketplace: <app data>/marketplace, entry .agents/plugins/marketplace.json.
InstallTarget codex_target(const std::filesystem::path& app_data_folder);
// The Claude project folder: <home>/Kovrix, entry CLAUDE.md.
InstallTarget claude_target(const std::filesystem::path& home_folder);

// The most a state manifest or a transaction journal is read into memory: hundreds of times
// what a bundle of thousands of files needs, and far from what exhausts memory. A larger file
// is refused as damaged rather than read.
inline constexpr std::uint64_t kMaxServiceFileBytes = 8 * 1024 * 1024;

// The target's root as the gate every path below it goes through; a root that is a link or a
// file is "unsafe_marketplace_root".
Result<fs::Root> open_target_root(const InstallTarget& target);

struct InstalledState {
  std::uint32_t schema_version = 2;
  std::string installer_version;
  std::string plugin_version;
  std::string plugin_bundle_sha256;
  std::string installed_at;  // RFC 3339, or "unknown" for a migrated state
  bundle::BundleOrigin bundle_origin = bundle::BundleOrigin::embedded;
  std::optional<std::string> source_repository;
  std::optional<std::string> source_commit;
  std::optional<std::string> content_key_id;
  std::vector<bundle::BundleFile> managed_files;

  bool operator==(const InstalledState&) const = default;
};

struct ManagedFilesState {
  std::uint32_t schema_version = 1;
  std::vector<bundle::BundleFile> files;
};

// nullopt when the state file does not exist (a target never installed). A state of an older
// format (schema_version absent or below 2) is migrated in memory; the file is left as it is.
Result<std::optional<InstalledState>> read_installed_state(const std::filesystem::path& state_path,
                                                           PathRule rule);
// Fields, then provenance, then the file list; part of read_installed_state.
Result<void> validate_installed_state(const InstalledState& state, PathRule rule);
// Success when managed-files.json exists and lists exactly the state's files in its order.
Result<void> read_managed_files(const std::filesystem::path& managed_path,
                                const InstalledState& state);

// Pretty JSON, two-space indent, keys in their fixed order, no newline after the final brace.
std::string serialize_state_manifest(const InstalledState& state);
std::string serialize_state_manifest(const ManagedFilesState& state);

}  // namespace kovrix::install
