// A plugin bundle: the folder `plugin-bundle` with the files exactly as they are laid out in the
// targets, and beside it the manifest `plugin-bundle-files.json` listing every file with its
// size and SHA-256 and recording where the skills and the Claude project came from.
//
// No file of a bundle is installed, compared or reported until it is a VerifiedBundle. Loading
// never writes to disk and never walks the bundle folder: only the files the manifest lists are
// looked at, each read once. Every failure is a row of bundle_errors.hpp, or passes through from
// the gate; the first failing check ends the verification.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "bundle/bundle_errors.hpp"
#include "fs/gate.hpp"

namespace kovrix::bundle {

inline constexpr std::string_view kBundleFolderName = "plugin-bundle";
inline constexpr std::string_view kBundleManifestName = "plugin-bundle-files.json";
inline constexpr std::uint32_t kBundleSchemaVersion = 3;

// Paths inside the bundle folder.
inline constexpr std::string_view kMarketplacePath = ".agents/plugins/marketplace.json";
inline constexpr std::string_view kPluginJsonPath = "plugins/kovrix/.codex-plugin/plugin.json";
inline constexpr std::string_view kMcpJsonPath = "plugins/kovrix/.mcp.json";
inline constexpr std::string_view kSkillsLockPath = "plugins/kovrix/skills-source.lock.json";
inline constexpr std::string_view kSkillsManifestPath =
    "plugins/kovrix/skills/.kovrix-generated-skills.json";
inline constexpr std::string_view kClaudeLockPath = "claude-project-source.lock.json";
inline constexpr std::string_view kClaudeManifestPath =
    "claude-project/.kovrix-claude-project.json";
inline constexpr std::string_view kSkillsPrefix = "plugins/kovrix/skills/";
inline constexpr std::string_view kClaudeProjectPrefix = "claude-project/";

// The ten files every bundle holds besides its skill resources and Claude project files.
inline constexpr std::array<std::string_view, 10> kFixedAllowlist = {
    kMarketplacePath,
    kPluginJsonPath,
    kMcpJsonPath,
    "plugins/kovrix/assets/icon.svg",
    "plugins/kovrix/assets/logo-dark.svg",
    "plugins/kovrix/assets/logo.svg",
    kSkillsLockPath,
    kSkillsManifestPath,
    kClaudeLockPath,
    kClaudeManifestPath,
};

// One file of a bundle; the same shape is used by both state manifests of a target.
struct BundleFile {
  std::string path;  // '/'-separated, relative to the bundle folder (or target root)
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex characters

  bool operator==(const BundleFile&) const = default;
};

struct SourceProvenance {
  std::string repository;
  std::string commit;
  std::string skills_tree_sha256;
  std::uint32_t skill_count = 0;
  std::uint32_t file_count = 0;

  bool operator==(const SourceProvenance&) const = default;
};

struct ClaudeProjectProvenance {
  std::string repository;
  std::string commit;
  std::string project_tree_sha256;
  std::uint32_t file_count = 0;

  bool operator==(const ClaudeProjectProvenance&) const = default;
};

// Where a snapshot (the skills or the Claude project) was exported from, as its lock records it.
struct SnapshotSource {
  std::string repository;
  std::string commit;
};

// The object `key` of `parent` with exactly the members repository and commit ("invalid_json"
// otherwise).
Result<SnapshotSource> parse_snapshot_source(JsonObject& parent, std::string_view key);

// The whole of plugin-bundle-files.json.
struct BundleMetadata {
  std::uint32_t schema_version = kBundleSchemaVersion;
  std::string plugin_version;
  std::string plugin_bundle_sha256;
  SourceProvenance source;
  ClaudeProjectProvenance claude_project;
  std::vector<BundleFile> files;  // ascending byte order of path

  bool operator==(const BundleMetadata&) const = default;
};

// Whether the active bundle is the shipped one or one from the content cache.
enum class BundleOrigin { embedded, remote };

// "embedded" or "remote", as the installed state and the page write it.
std::string_view to_text(BundleOrigin value);
// The reverse of to_text; anything else is nullopt.
std::optional<BundleOrigin> parse_bundle_origin(std::string_view text);

// A bundle that passed every check for exactly this folder and metadata. Built per command.
struct VerifiedBundle {
  std::filesystem::path folder;  // as located, not resolved through links
  BundleMetadata metadata;
  std::optional<std::string> content_key_id;  // set for a cached bundle only
  BundleOrigin origin = BundleOrigin::embedded;
};

// JSON forms. BundleFile keys are written in the order path, size, sha256; the readers refuse
// missing, repeated and unknown keys, wrong types and numbers out of range ("invalid_json").
Json bundle_file_json(const BundleFile& file);
Json bundle_files_json(const std::vector<BundleFile>& files);
Result<BundleFile> parse_bundle_file(const Json& value);
Result<std::vector<BundleFile>> parse_bundle_files(const Json& array);
Json bundle_metadata_json(const BundleMetadata& metadata);
// Parses the manifest text; the schema number is not judged here.
Result<BundleMetadata> parse_bundle_metadata(std::string_view text);

// The maker's MCP endpoint: https://<host>/mcp/v3 on the compiled-in host.
std::string mcp_endpoint_url();

// -- Locating and loading ------------------------------------------------------------------

// Resolves a resource name in the application's resource folder, or gives the shell's text
// saying why it cannot.
using ResourceResolver =
    std::function<std::expected<std::filesystem::path, std::string>(std::string_view name)>;
// Resources as the named entries of one folder.
ResourceResolver resources_in(std::filesystem::path folder);

// The shipped bundle: `plugin-bundle` and `plugin-bundle-files.json` from the resources.
Result<VerifiedBundle> locate_shipped_bundle(const ResourceResolver& resources);
// Reads the manifest once and proves the folder against it. Origin "embedded", no key id; a
// caller loading a cached copy sets both afterwards.
Result<VerifiedBundle> load_verified_bundle(const std::filesystem::path& folder,
                                            const std::filesystem::path& manifest_path);
// The same for a bundle folder and manifest below `base`, both reached without crossing a link.
Result<VerifiedBundle> load_verified_bundle(const fs::Root& base, std::string_view folder_rel,
                                            std::string_view manifest_rel);

// -- The contract --------------------------------------------------------------------------

// Provenance, the exact file list, every file's size and digest (each file read once), the
// overall digest, then the marketplace contract.
// Every listed file is reached from the folder's descriptor without crossing a link: a link or a
// file at one of its folders is "bundle_path_escape" for that file.
Result<void> verify_bundle_contract(const fs::Root& folder, const BundleMetadata& metadata);
// The fixed public values of marketplace.json, plugin.json and .mcp.json.
Result<void> check_marketplace_contract(const fs::Root& folder);
// Whether a bundle-relative path may ever be part of a bundle (also the Codex target's rule).
bool is_bundle_path_allowed(std::string_view path);

// -- Snapshots of the skills and of the Claude project -------------------------------------

bool is_skill_name_valid(std::string_view name);
// A path inside one skill folder.
bool is_skill_resource_path_valid(std::string_view path);
// A path inside the Claude project (also the Claude target's rule).
bool is_claude_project_path_valid(std::string_view path);

struct ProvenanceCheckResult {
  // The fixed allowlist, every skill resource and every Claude project file, sorted.
  std::vector<std::string> expected_files;
  // Bundle path -> digest declared by the snapshot manifests (skills and Claude project).
  std::map<std::string, std::string, std::less<>> digests;
  SourceProvenance source;
  ClaudeProjectProvenance claude_project;
};

// Checks both snapshot manifests and both locks; sizes come from no-follow status queries,
// contents are not read here (the contract binds them to the declared digests).
Result<ProvenanceCheckResult> verify_provenance(const fs::Root& folder);

// The Claude project cut out of a verified bundle: its files re-read and re-checked, paths
// without the `claude-project/` prefix, a new overall digest; the snapshot manifest is left out.
Result<VerifiedBundle> derive_claude_project_bundle(const VerifiedBundle& bundle);

}  // namespace kovrix::bundle
