// The signed release manifest of the content feed (latest.json, cached as release.json): its
// record, its strict reader, its writer for the maker's release tool, and its contract.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"
#include "content/settings.hpp"

namespace kovrix::content {

struct ReleasePlugin {
  std::string name;
  std::string version;
};

struct ReleaseSource {
  std::string repository;
  std::string commit;
  std::string skills_tree_sha256;
};

struct ReleaseBundle {
  std::string filename;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature_filename;
};

struct PluginContentRelease {
  std::uint32_t schema_version = 0;
  std::string channel;
  std::string published_at;
  std::string min_installer_version;
  ReleasePlugin plugin;
  ReleaseSource source;
  ReleaseBundle bundle;
  std::string key_id;
};

// Exactly the listed keys, all required, in any order; anything else is invalid_json.
Result<PluginContentRelease> parse_release_manifest(std::string_view bytes);
// The manifest as the release tool publishes it, keys in the documented order.
Json to_json(const PluginContentRelease& release);

struct ReleaseVersions {
  SemVer plugin;
  SemVer min_installer;
};
// The plugin version, then the minimum installer version, parsed. Error:
// invalid_content_manifest.
Result<ReleaseVersions> release_versions(const PluginContentRelease& release);

// bundle.url parsed as an absolute URL. Error: invalid_content_manifest.
Result<Url> parse_bundle_url(const ReleaseBundle& bundle);

// The contract and the bundle policy, first failure wins. Error: invalid_content_manifest.
Result<void> validate_release(const ContentUpdateSettings& settings,
                              const PluginContentRelease& release);

// "Kovrix_Codex_Plugin_<version>_<first 12 of the digest>.tar.gz".
std::string expected_bundle_filename(const SemVer& plugin_version, std::string_view bundle_sha256);

// What the page is shown of a release.
struct ReleaseSummary {
  std::string plugin_version;
  std::string min_installer_version;
  std::string published_at;
  std::string source_commit;
  std::uint64_t bundle_size = 0;
};
ReleaseSummary summarize_release(const PluginContentRelease& release);

}  // namespace kovrix::content
