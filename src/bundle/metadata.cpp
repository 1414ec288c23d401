/*
 * Converts bundle manifests and their file lists between JSON and the structs the rest of the
 * bundle code works on. parse_bundle_metadata() reads the top level and hands the nested parts to
 * smaller parsers; the first field that fails ends the parse, and its error goes up unchanged. The
 * writers use the same keys as the parsers, so a key renamed on one side must be renamed on the
 * other. Only the shape is judged here: the schema version is compared by the loader, and paths
 * and digests by the contract check.
 */
#include <utility>

#include "bundle/bundle.hpp"

namespace kovrix::bundle {
namespace {

Result<SourceProvenance> parse_source(const Json& value) {
  auto object = JsonObject::from(value);
  if (!object) return std::unexpected(object.error());
  SourceProvenance source;
  auto repository = object->text("repository");
  if (!repository) return std::unexpected(repository.error());
  auto commit = object->text("commit");
  if (!commit) return std::unexpected(commit.error());
  auto tree = object->text("skills_tree_sha256");
  if (!tree) return std::unexpected(tree.error());
  auto skills = object->u32("skill_count");
  if (!skills) return std::unexpected(skills.error());
  auto files = object->u32("file_count");
  if (!files) return std::unexpected(files.error());
  // finish() comes after the last field is read, and its error refuses the object even though
  // every field parsed.
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  // Filled by position: the two counts have the same type, so swapping them would still compile.
  return SourceProvenance{std::move(*repository), std::move(*commit), std::move(*tree), *skills,
                          *files};
}

Result<ClaudeProjectProvenance> parse_claude_project(const Json& value) {
  auto object = JsonObject::from(value);
  if (!object) return std::unexpected(object.error());
  auto repository = object->text("repository");
  if (!repository) return std::unexpected(repository.error());
  auto commit = object->text("commit");
  if (!commit) return std::unexpected(commit.error());
  auto tree = object->text("project_tree_sha256");
  if (!tree) return std::unexpected(tree.error());
  auto files = object->u32("file_count");
  if (!files) return std::unexpected(files.error());
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return ClaudeProjectProvenance{std::move(*repository), std::move(*commit), std::move(*tree),
                                 *files};
}

}  // namespace

// Any value but `remote` is written as "embedded", so a new origin needs a branch here and in
// parse_bundle_origin().
std::string_view to_text(BundleOrigin value) {
  return value == BundleOrigin::remote ? "remote" : "embedded";
}

// The match is exact: "Remote" or an empty text gives nullopt, and the caller decides what that
// means.
std::optional<BundleOrigin> parse_bundle_origin(std::string_view text) {
  if (text == "embedded") return BundleOrigin::embedded;
  if (text == "remote") return BundleOrigin::remote;
  return std::nullopt;
}

Json bundle_file_json(const BundleFile& file) {
  Json out = Json::object();
  out["path"] = file.path;
  out["size"] = file.size;
  out["sha256"] = file.sha256;
  return out;
}

Json bundle_files_json(const std::vector<BundleFile>& files) {
  // Starting from an array makes an empty list come out as [], which parse_bundle_files() accepts.
  Json out = Json::array();
  for (const auto& file : files) out.push_back(bundle_file_json(file));
  return out;
}

Result<BundleFile> parse_bundle_file(const Json& value) {
  auto object = JsonObject::from(value);
  if (!object) return std::unexpected(object.error());
  auto path = object->text("path");
  if (!path) return std::unexpected(path.error());
  // Sizes are 64-bit, unlike the counts; the contract check compares this one with the number of
  // bytes read.
  auto size = object->u64("size");
  if (!size) return std::unexpected(size.error());
  auto sha256 = object->text("sha256");
  if (!sha256) return std::unexpected(sha256.error());
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return BundleFile{std::move(*path), *size, std::move(*sha256)};
}

// Keeps the order and any duplicates of the document, since the contract check compares the paths
// with the expected list position by position. One bad entry refuses the whole list; an empty
// array gives an empty list.
Result<std::vector<BundleFile>> parse_bundle_files(const Json& array) {
  if (!array.is_array()) return std::unexpected(invalid_json("expected an array of files"));
  std::vector<BundleFile> files;
  files.reserve(array.size());
  for (const auto& item : array) {
    auto file = parse_bundle_file(item);
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
  return files;
}

Json bundle_metadata_json(const BundleMetadata& metadata) {
  Json out = Json::object();
  out["schema_version"] = metadata.schema_version;
  out["plugin_version"] = metadata.plugin_version;
  out["plugin_bundle_sha256"] = metadata.plugin_bundle_sha256;
  Json source = Json::object();
  source["repository"] = metadata.source.repository;
  source["commit"] = metadata.source.commit;
  source["skills_tree_sha256"] = metadata.source.skills_tree_sha256;
  source["skill_count"] = metadata.source.skill_count;
  source["file_count"] = metadata.source.file_count;
  out["source"] = std::move(source);
  Json claude = Json::object();
  claude["repository"] = metadata.claude_project.repository;
  claude["commit"] = metadata.claude_project.commit;
  claude["project_tree_sha256"] = metadata.claude_project.project_tree_sha256;
  claude["file_count"] = metadata.claude_project.file_count;
  out["claude_project"] = std::move(claude);
  out["files"] = bundle_files_json(metadata.files);
  return out;
}

// The fields are read in a fixed order, which decides the error reported when several are bad: a
// missing version hides a malformed file list.
Result<BundleMetadata> parse_bundle_metadata(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return std::unexpected(document.error());
  auto object = JsonObject::from(*document);
  if (!object) return std::unexpected(object.error());
  BundleMetadata metadata;
  auto schema = object->u32("schema_version");
  if (!schema) return std::unexpected(schema.error());
  // Stored without being judged, so that the loader can name the unsupported number in its error.
  metadata.schema_version = *schema;
  auto version = object->text("plugin_version");
  if (!version) return std::unexpected(version.error());
  metadata.plugin_version = std::move(*version);
  auto digest = object->text("plugin_bundle_sha256");
  if (!digest) return std::unexpected(digest.error());
  metadata.plugin_bundle_sha256 = std::move(*digest);
  auto source = object->object("source");
  if (!source) return std::unexpected(source.error());
  // The first `*` opens the result, the second follows a pointer to the nested value, so
  // `document` has to stay alive until the nested parsers are done.
  auto parsed_source = parse_source(**source);
  if (!parsed_source) return std::unexpected(parsed_source.error());
  metadata.source = std::move(*parsed_source);
  auto claude = object->object("claude_project");
  if (!claude) return std::unexpected(claude.error());
  auto parsed_claude = parse_claude_project(**claude);
  if (!parsed_claude) return std::unexpected(parsed_claude.error());
  metadata.claude_project = std::move(*parsed_claude);
  auto files = object->array("files");
  if (!files) return std::unexpected(files.error());
  auto parsed_files = parse_bundle_files(**files);
  if (!parsed_files) return std::unexpected(parsed_files.error());
  metadata.files = std::move(*parsed_files);
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return metadata;
}

}  // namespace kovrix::bundle
