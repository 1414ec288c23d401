#include "bundle_builder.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "bundle/bundle.hpp"
#include "bundle/digest_record.hpp"
#include "bundle/portable_names.hpp"
#include "fs/safe_paths.hpp"

namespace kovrix::tools {
namespace {

namespace fs = std::filesystem;

// The plugin folders the tool refuses, each followed by the path.
constexpr ErrorRow kUnportableName{"invalid_plugin_folder", "a name Windows cannot hold: "};
constexpr ErrorRow kNotRegularFile{"invalid_plugin_folder", "not a regular file: "};
constexpr ErrorRow kIndistinctName{"invalid_plugin_folder",
                                   "a name Windows cannot tell from another: "};

// One snapshot (the skills or the Claude project) as its manifest lists it.
struct Snapshot {
  // Starts as an object so that a snapshot without files is still listed as an empty object.
  Json entries = Json::object();
  Sha256 tree;
  std::uint32_t file_count = 0;
  // Filled in only after every record has been fed to `tree`.
  std::string tree_sha256;
};

Json source_json(const SnapshotSource& source) {
  Json out = Json::object();
  out["repository"] = source.repository;
  out["commit"] = source.commit;
  return out;
}

// Returns the first error met; the parts are moved into the result only after all the checks have
// passed.
Result<BundleSource> parse_bundle_source(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return std::unexpected(document.error());
  auto object = JsonObject::from(*document);
  if (!object) return std::unexpected(object.error());
  auto version = object->text("plugin_version");
  if (!version) return std::unexpected(version.error());
  auto skills = bundle::parse_snapshot_source(*object, "skills");
  if (!skills) return std::unexpected(skills.error());
  auto claude = bundle::parse_snapshot_source(*object, "claude_project");
  if (!claude) return std::unexpected(claude.error());
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return BundleSource{std::move(*version), std::move(*skills), std::move(*claude)};
}

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) return std::unexpected(io_error("cannot read " + path_text(path)));
  return std::move(bytes).str();
}

Result<void> write_whole(const fs::path& path, std::string_view bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(io_error(error.message() + ": " + path_text(path)));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return std::unexpected(io_error("cannot write " + path_text(path)));
  return {};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, as it would
  // match at every position and the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::vector<bundle::BundleFile> list_files(const std::map<std::string, std::string>& files) {
  std::vector<bundle::BundleFile> list;
  for (const auto& [path, bytes] : files) list.push_back({path, bytes.size(), sha256_hex(bytes)});
  return list;
}

// Feeds the raw bytes of each file, whereas the tree digests in build() feed each file's hex
// digest. Path order comes from the map.
std::string overall_digest(const std::map<std::string, std::string>& files) {
  Sha256 overall;
  for (const auto& [path, bytes] : files)
    bundle::feed_digest_record(overall, path, bytes.size(), bytes);
  return overall.hex_digest();
}

}  // namespace

Result<BundleBuilder> BundleBuilder::from_plugin_folder(const fs::path& folder) {
  auto description = read_whole(folder / kSourceFileName);
  if (!description) return std::unexpected(description.error());
  auto source = parse_bundle_source(*description);
  if (!source) return std::unexpected(source.error());
  BundleBuilder builder(std::move(*source));

  // Every name is judged before Windows is asked about it, and before any file is read: there a
  // device name opens the device, and a name with a trailing dot another entry or none.
  std::map<std::string, fs::path> listed;  // bundle path -> file, in byte order
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string rel = kovrix::fs::slash_relative_path(it->path().lexically_relative(folder));
    if (!bundle::is_portable_path(rel)) return kUnportableName.fail(rel);
    const auto status = it->symlink_status(error);
    if (error) break;
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return kNotRegularFile.fail(rel);
    if (rel != kSourceFileName) listed.emplace(std::move(rel), it->path());
  }
  if (error) return std::unexpected(io_error(error.message()));
  std::vector<std::string> paths;
  for (const auto& [rel, path] : listed) paths.push_back(rel);
  if (auto names = check_names(paths); !names) return std::unexpected(names.error());

  for (const auto& [rel, path] : listed) {
    auto bytes = read_whole(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (rel == bundle::kMcpJsonPath)
      replace_all(*bytes, kMcpUrlPlaceholder, bundle::mcp_endpoint_url());
    builder.put(rel, std::move(*bytes));
  }
  return builder;
}

Result<void> BundleBuilder::check_names(const std::vector<std::string>& paths) {
  bundle::CaseFoldedPaths names;
  for (const auto& path : paths) {
    if (!bundle::is_portable_path(path)) return kUnportableName.fail(path);
    if (!names.add(path)) return kIndistinctName.fail(path);
  }
  return {};
}

BuiltBundle BundleBuilder::build() const {
  BuiltBundle built;
  built.files = content_;
  // Manifests put in as content are dropped before the loop, so an outdated copy is neither
  // counted nor digested. Fresh ones are added further down.
  built.files.erase(std::string(bundle::kSkillsManifestPath));
  built.files.erase(std::string(bundle::kClaudeManifestPath));

  // The skills tree digest runs by skill name, then by resource path: not the byte order of
  // the whole paths when one skill name is a prefix of another ("a" and "a-b").
  std::map<std::string, std::map<std::string, const std::string*>> skill_files;
  Snapshot claude;
  for (const auto& [path, bytes] : built.files) {
    if (path.starts_with(bundle::kSkillsPrefix)) {
      const std::string rest = path.substr(bundle::kSkillsPrefix.size());
      // "a/docs/x.md" gives the skill "a" and the resource "docs/x.md". Without a slash the whole
      // rest is the skill name and the resource is empty.
      const auto slash = rest.find('/');
      const std::string resource = slash == std::string::npos ? "" : rest.substr(slash + 1);
      // The pointers stay valid while documents are added to `built.files` later, since a std::map
      // does not move its entries.
      skill_files[rest.substr(0, slash)][resource] = &bytes;
    } else if (path.starts_with(bundle::kClaudeProjectPrefix)) {
      const std::string rel = path.substr(bundle::kClaudeProjectPrefix.size());
      const std::string digest = sha256_hex(bytes);
      claude.entries[rel] = digest;
      // The record holds the path without the prefix, the size and the hex digest, not the bytes
      // themselves.
      bundle::feed_digest_record(claude.tree, rel, bytes.size(), digest);
      ++claude.file_count;
    }
  }
  Snapshot skills;
  // By whole paths "a-b/x" would come before "a/x", because '-' (0x2D) sorts before '/' (0x2F).
  // Grouped by name, "a" comes first. Changing this order changes the tree digest.
  for (const auto& [name, resources] : skill_files) {
    for (const auto& [resource, bytes] : resources) {
      const std::string digest = sha256_hex(*bytes);
      skills.entries[name][resource] = digest;
      bundle::feed_digest_record(skills.tree, name + "/" + resource, bytes->size(), digest);
      ++skills.file_count;
    }
  }
  skills.tree_sha256 = skills.tree.hex_digest();
  claude.tree_sha256 = claude.tree.hex_digest();

  Json skills_manifest = Json::object();
  skills_manifest["version"] = 1;
  skills_manifest["skills"] = skills.entries;
  // Added after the loops, so the generated documents are not part of either tree digest. The
  // final newline belongs to the stored bytes and so to their size and digest.
  built.files[std::string(bundle::kSkillsManifestPath)] = to_pretty_json(skills_manifest) + "\n";

  Json skills_lock = Json::object();
  skills_lock["schema_version"] = 1;
  skills_lock["source"] = source_json(source_.skills);
  skills_lock["skills_tree_sha256"] = skills.tree_sha256;
  // Counts names, not files: a/x, a/y and b/z give a skill_count of 2 and a file_count of 3.
  skills_lock["skill_count"] = skill_files.size();
  skills_lock["file_count"] = skills.file_count;
  built.files[std::string(bundle::kSkillsLockPath)] = to_pretty_json(skills_lock) + "\n";

  Json claude_manifest = Json::object();
  claude_manifest["version"] = 1;
  claude_manifest["files"] = claude.entries;
  built.files[std::string(bundle::kClaudeManifestPath)] = to_pretty_json(claude_manifest) + "\n";

  Json claude_lock = Json::object();
  claude_lock["schema_version"] = 1;
  claude_lock["source"] = source_json(source_.claude_project);
  claude_lock["project_tree_sha256"] = claude.tree_sha256;
  claude_lock["file_count"] = claude.file_count;
  built.files[std::string(bundle::kClaudeLockPath)] = to_pretty_json(claude_lock) + "\n";

  bundle::BundleMetadata metadata;
  metadata.plugin_version = source_.plugin_version;
  // Filled by position, so the values must follow the order in which the struct declares its
  // members.
  metadata.source = {source_.skills.repository, source_.skills.commit, skills.tree_sha256,
                     static_cast<std::uint32_t>(skill_files.size()), skills.file_count};
  metadata.claude_project = {source_.claude_project.repository, source_.claude_project.commit,
                             claude.tree_sha256, claude.file_count};
  // Must come after all four generated documents are in place. The bundle manifest is kept apart
  // from `files` and so does not list itself.
  metadata.files = list_files(built.files);
  metadata.plugin_bundle_sha256 = overall_digest(built.files);
  built.metadata = bundle::bundle_metadata_json(metadata);
  return built;
}

void BuiltBundle::reseal() {
  // Works from `files` as it stands now: an erased entry leaves the list and an added one joins
  // it.
  metadata["files"] = bundle::bundle_files_json(list_files(files));
  metadata["plugin_bundle_sha256"] = overall_digest(files);
}

Result<BundlePaths> BuiltBundle::write(const fs::path& parent) const {
  BundlePaths paths{parent / bundle::kBundleFolderName, parent / bundle::kBundleManifestName};
  std::error_code error;
  if (fs::exists(fs::symlink_status(paths.folder, error)) ||
      fs::exists(fs::symlink_status(paths.manifest, error)))
    return std::unexpected(io_error("a bundle already exists in " + path_text(parent)));
  for (const auto& [path, bytes] : files) {
    if (auto written = write_whole(paths.folder / path_from_text(path), bytes); !written)
      return std::unexpected(written.error());
  }
  if (auto written = write_whole(paths.manifest, to_pretty_json(metadata) + "\n"); !written)
    return std::unexpected(written.error());
  return paths;
}

}  // namespace kovrix::tools
