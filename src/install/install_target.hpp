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

// What reading the state manifests refuses, besides "io_error" and "invalid_json".
inline constexpr ErrorRow kUnsafeInstalledState{
    "unsafe_installed_state", "installed-state.json заменён ссылкой или каталогом."};
// Not an object, or larger than kMaxServiceFileBytes.
inline constexpr ErrorRow kStateCorrupt{"invalid_state",
                                        "Manifest установленного состояния повреждён."};
inline constexpr ErrorRow kStateBadFields{
    "invalid_state", "Manifest установленного состояния содержит некорректные поля."};
inline constexpr ErrorRow kStateBadProvenance{
    "invalid_state", "Manifest установленного состояния содержит некорректный provenance."};
inline constexpr ErrorRow kStateBadFiles{
    "invalid_state", "Manifest установленного состояния содержит небезопасный список файлов."};
// + the schema number.
inline constexpr ErrorRow kUnsupportedStateSchema{"unsupported_state_schema",
                                                  "Неподдерживаемая версия installed-state: "};
// + the system's text: managed-files.json cannot be looked at, or is missing.
inline constexpr ErrorRow kManagedUncheckable{"missing_managed_state",
                                              "Не удалось проверить managed-files.json: "};
// + the system's text.
inline constexpr ErrorRow kManagedUnreadable{"missing_managed_state",
                                             "Не удалось прочитать managed-files.json: "};
inline constexpr ErrorRow kUnsafeManagedState{"unsafe_managed_state",
                                              "managed-files.json заменён ссылкой или каталогом."};
inline constexpr ErrorRow kManagedMismatch{
    "managed_state_mismatch",
    "managed-files.json не совпадает с authoritative installed-state.json."};

enum class TargetKind { codex, claude };

// The predicate every relative path recorded for a target must satisfy.
using PathRule = bool (*)(std::string_view);

// Everything below the root, the service folder included (bundle/service_paths.hpp), is
// reached through the Root the operation opens (operation.hpp), by relative paths.
struct InstallTarget {
  std::filesystem::path root;
  std::filesystem::path entry_file;  // what identifies the target to the outside app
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
// "invalid_json": the service file `name` is larger than that.
InstallerError service_file_too_large(std::string_view name);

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

// The state at `rel` below `root` (kInstalledStateRel, or where a removal moved it); nullopt
// when the file does not exist (a target never installed). A state of an older format
// (schema_version absent or below 2) is migrated in memory; the file is left as it is.
Result<std::optional<InstalledState>> read_installed_state(const fs::Root& root,
                                                           std::string_view rel, PathRule rule);
// Fields, then provenance, then the file list; part of read_installed_state.
Result<void> validate_installed_state(const InstalledState& state, PathRule rule);
// Success when the managed-files.json at `rel` (kManagedFilesRel) exists and lists exactly the
// state's files in its order.
Result<void> read_managed_files(const fs::Root& root, std::string_view rel,
                                const InstalledState& state);

// Pretty JSON, two-space indent, keys in their fixed order, no newline after the final brace.
std::string serialize_state_manifest(const InstalledState& state);
std::string serialize_state_manifest(const ManagedFilesState& state);

}  // namespace kovrix::install
