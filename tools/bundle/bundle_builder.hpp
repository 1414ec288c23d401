// The maker's bundle builder: from the plugin's content files and a source description it
// makes a complete bundle, generating the skills manifest, both locks, the Claude project
// manifest and `plugin-bundle-files.json`. The `kovrix-bundle` tool and the tests use it alike;
// the tests change a built bundle on purpose before writing it, to prove that every damage is
// caught at the right step.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "bundle/bundle.hpp"

namespace kovrix::tools {

using bundle::SnapshotSource;

// Where the snapshots came from and which plugin version they make up.
struct BundleSource {
  std::string plugin_version;
  SnapshotSource skills;
  SnapshotSource claude_project;
};

struct BundlePaths {
  std::filesystem::path folder;    // <parent>/plugin-bundle
  std::filesystem::path manifest;  // <parent>/plugin-bundle-files.json
};

// Every file of a bundle and its manifest document, ready to be written.
struct BuiltBundle {
  std::map<std::string, std::string> files;  // bundle path -> bytes, generated documents included
  Json metadata;

  // Recomputes the manifest's file list and overall digest from `files`, keeping every other
  // member as it is (a damaged lock or manifest stays damaged, but consistently listed).
  void reseal();
  // Writes the folder and the manifest under `parent`; neither may exist yet.
  Result<BundlePaths> write(const std::filesystem::path& parent) const;
};

class BundleBuilder {
 public:
  // The name of the source description at the top of a plugin folder.
  static constexpr std::string_view kSourceFileName = "bundle-source.json";
  // Written in place of the text `@KOVRIX_MCP_URL@` in the plugin's `.mcp.json`.
  static constexpr std::string_view kMcpUrlPlaceholder = "@KOVRIX_MCP_URL@";

  explicit BundleBuilder(BundleSource source) : source_(std::move(source)) {}
  // A plugin folder holds the source description and the content laid out as in the bundle.
  // Links and anything but regular files and folders are refused, and so are names check_names
  // refuses, before any file is read.
  static Result<BundleBuilder> from_plugin_folder(const std::filesystem::path& folder);
  // The bundle is installed on Windows: every path must be one Windows can hold and tell apart
  // from the ones before it ("invalid_plugin_folder" naming the first that is not). The tests
  // build bundles that break this on purpose; only a plugin folder is held to it.
  static Result<void> check_names(const std::vector<std::string>& paths);

  BundleSource& source() { return source_; }
  // Content files by bundle path; the generated documents are not content.
  void put(std::string path, std::string bytes) { content_[std::move(path)] = std::move(bytes); }
  void erase(const std::string& path) { content_.erase(path); }
  const std::map<std::string, std::string>& content() const { return content_; }

  BuiltBundle build() const;

 private:
  BundleSource source_;
  std::map<std::string, std::string> content_;
};

}  // namespace kovrix::tools
