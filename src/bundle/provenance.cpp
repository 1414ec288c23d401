// The skills and Claude-project snapshots: naming rules, their manifests and locks, the two
// tree digests and the expected file list of the whole bundle.
#include <algorithm>
#include <map>
#include <utility>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "bundle/bundle.hpp"
#include "bundle/digest_record.hpp"
#include "bundle/portable_names.hpp"
#include "bundle/service_paths.hpp"
#include "config.hpp"
#include "fs/safe_paths.hpp"

namespace kovrix::bundle {
namespace {

// Keys in ascending byte order, whatever order the document has.
using DigestsByPath = std::map<std::string, std::string, std::less<>>;

// 64 hex digits are the 32 bytes of a SHA-256; upper case is refused, because digests are compared
// as text.
bool is_digest_text(std::string_view text) {
  return is_lower_hex(text, 64);
}

// The commit must be a full 40-digit lower-case id, so an abbreviated one or a branch name fails.
// Both locks go through this check and must name the same configured repository.
bool source_matches(const SnapshotSource& source) {
  return source.repository == config::kSkillsRepository && is_lower_hex(source.commit, 40);
}

// `value` must be an object, which both callers make sure of. Only the type of each digest is
// checked here; its length and alphabet are left to is_digest_text() in the callers' loops.
Result<DigestsByPath> parse_digest_map(const Json& value) {
  DigestsByPath digests;
  for (const auto& [path, digest] : value.items()) {
    if (!digest.is_string())
      return std::unexpected(invalid_json("digest of '" + path + "' must be a string"));
    digests.emplace(path, digest.get<std::string>());
  }
  return digests;
}

// A snapshot path Windows can hold, and tell apart from every path of its snapshot before it.
// Judged before the path is looked up on disk: Windows would open something else for it.
bool windows_holds(std::string_view path, CaseFoldedPaths& earlier) {
  return is_portable_path(path) && earlier.add(path);
}

// The snapshot manifests share one shape: a version and one object of entries.
struct SnapshotManifest {
  std::uint32_t version = 0;
  // Not owned: it points into the parsed document, which must outlive this struct.
  const Json* entries = nullptr;
};

// Checks the shape only. The version is returned as found, and the callers compare it with 1 after
// they have parsed the entries.
Result<SnapshotManifest> parse_snapshot_manifest(const Json& document, std::string_view key) {
  auto object = JsonObject::from(document);
  if (!object) return std::unexpected(object.error());
  auto version = object->u32("version");
  if (!version) return std::unexpected(version.error());
  auto entries = object->object(key);
  if (!entries) return std::unexpected(entries.error());
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return SnapshotManifest{*version, *entries};
}

// The status of a bundle file: missing is "io_error" naming it; a link or a file at one of its
// folders leads out of the bundle (the contract's bundle_path_escape).
Result<fs::EntryStatus> bundle_file_status(const fs::Root& folder, std::string_view rel) {
  auto status = folder.require(rel);
  if (!status && fs::kUnsafeParent.is(status.error())) return kBundlePathEscape.fail(rel);
  return status;
}

// A snapshot manifest must be a non-empty regular file; links are not followed.
Result<Json> read_snapshot_manifest(const fs::Root& folder, std::string_view rel,
                                    const ErrorRow& not_file) {
  auto status = bundle_file_status(folder, rel);
  if (!status) return std::unexpected(status.error());
  if (status->is_link_or_directory() || status->size == 0) return not_file.fail();
  auto text = folder.read(rel);
  if (!text) return std::unexpected(text.error());
  return parse_json(*text);
}

// A lock is a listed file of the bundle: a link or a folder in its place is a bad file.
Result<Json> read_lock(const fs::Root& folder, std::string_view rel) {
  auto status = bundle_file_status(folder, rel);
  if (!status) return std::unexpected(status.error());
  if (!status->regular) return kInvalidBundleFile.fail(rel);
  auto text = folder.read(rel);
  if (!text) return std::unexpected(text.error());
  return parse_json(*text);
}

// One file a snapshot manifest lists: its tree record (with its size on disk), its place in the
// expected list and its declared digest.
Result<void> add_snapshot_file(const fs::Root& folder, std::string_view prefix,
                               const std::string& tree_name, const std::string& digest,
                               Sha256& tree, ProvenanceCheckResult& result) {
  // The tree record uses the name without the prefix, while the expected list and the digest map
  // use the full bundle path. A skill file is hashed as "demo/SKILL.md" but listed with
  // kSkillsPrefix in front.
  std::string bundle_path = std::string(prefix) + tree_name;
  if (auto checked = fs::resolve_relative_path(folder.path(), bundle_path); !checked)
    return std::unexpected(checked.error());
  auto status = bundle_file_status(folder, bundle_path);
  if (!status) return std::unexpected(status.error());
  // The contents are not read here: the payload is the declared digest text, and only the size
  // comes from the disk. A file that grew changes the tree digest; one changed at the same size is
  // caught later, when the contract check compares the declared digest with the listed one and
  // that with the bytes.
  feed_digest_record(tree, tree_name, status->size, digest);
  // Copies the path; the next line moves it away, so the two cannot be swapped.
  result.expected_files.push_back(bundle_path);
  result.digests.emplace(std::move(bundle_path), digest);
  return {};
}

// A snapshot lock as recorded: the tree digest is under `tree_key`, and only the skills lock
// counts skills.
struct SnapshotLock {
  std::uint32_t schema_version = 0;
  SnapshotSource source;
  std::string tree_sha256;
  // Stays 0 for the Claude lock, which is not asked for it.
  std::uint32_t skill_count = 0;
  std::uint32_t file_count = 0;
};

// Reads and returns the values without judging them; the callers compare them with what they
// computed from the files. `counts_skills` decides whether skill_count is a required field.
Result<SnapshotLock> read_snapshot_lock(const fs::Root& folder, std::string_view rel,
                                        std::string_view tree_key, bool counts_skills) {
  auto document = read_lock(folder, rel);
  if (!document) return std::unexpected(document.error());
  auto object = JsonObject::from(*document);
  if (!object) return std::unexpected(object.error());
  SnapshotLock lock;
  auto schema = object->u32("schema_version");
  if (!schema) return std::unexpected(schema.error());
  lock.schema_version = *schema;
  auto source = parse_snapshot_source(*object, "source");
  if (!source) return std::unexpected(source.error());
  lock.source = std::move(*source);
  auto tree = object->text(tree_key);
  if (!tree) return std::unexpected(tree.error());
  lock.tree_sha256 = std::move(*tree);
  if (counts_skills) {
    auto skills = object->u32("skill_count");
    if (!skills) return std::unexpected(skills.error());
    lock.skill_count = *skills;
  }
  auto files = object->u32("file_count");
  if (!files) return std::unexpected(files.error());
  lock.file_count = *files;
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return lock;
}

// The skills snapshot against its manifest and lock; fills the skills half of the result.
Result<void> verify_skills(const fs::Root& folder, ProvenanceCheckResult& result) {
  auto document = read_snapshot_manifest(folder, kSkillsManifestPath, kSkillsManifestNotFile);
  if (!document) return std::unexpected(document.error());
  auto manifest = parse_snapshot_manifest(*document, "skills");
  if (!manifest) return std::unexpected(manifest.error());
  std::map<std::string, DigestsByPath, std::less<>> skills;
  for (const auto& [name, resources] : manifest->entries->items()) {
    if (!resources.is_object())
      return std::unexpected(invalid_json("skill '" + name + "' must be an object"));
    auto digests = parse_digest_map(resources);
    if (!digests) return std::unexpected(digests.error());
    skills.emplace(name, std::move(*digests));
  }
  if (manifest->version != 1 || skills.empty()) return kSkillsManifestShape.fail();

  Sha256 tree;
  std::uint32_t resource_count = 0;
  CaseFoldedPaths names;
  for (const auto& [name, resources] : skills) {
    if (!is_skill_name_valid(name) || !is_portable_name(name) || !resources.contains("SKILL.md") ||
        !resources.contains("agents/openai.yaml"))
      return kBadSkill.fail(name);
    for (const auto& [resource, digest] : resources) {
      const std::string tree_name = name + "/" + resource;
      if (!is_skill_resource_path_valid(resource) || !is_digest_text(digest) ||
          !windows_holds(tree_name, names))
        return kBadSkillResource.fail(tree_name);
      if (auto added = add_snapshot_file(folder, kSkillsPrefix, tree_name, digest, tree, result);
          !added)
        return added;
      ++resource_count;
    }
  }

  auto lock = read_snapshot_lock(folder, kSkillsLockPath, "skills_tree_sha256", true);
  if (!lock) return std::unexpected(lock.error());
  const std::string computed = tree.hex_digest();
  if (lock->schema_version != 1 || !source_matches(lock->source) || lock->tree_sha256 != computed ||
      lock->skill_count != skills.size() || lock->file_count != resource_count)
    return kSkillsLockMismatch.fail();
  result.source =
      SourceProvenance{std::move(lock->source.repository), std::move(lock->source.commit), computed,
                       static_cast<std::uint32_t>(skills.size()), resource_count};
  return {};
}

// The Claude project snapshot against its manifest and lock.
Result<void> verify_claude_project(const fs::Root& folder, ProvenanceCheckResult& result) {
  auto document = read_snapshot_manifest(folder, kClaudeManifestPath, kClaudeManifestNotFile);
  if (!document) return std::unexpected(document.error());
  auto manifest = parse_snapshot_manifest(*document, "files");
  if (!manifest) return std::unexpected(manifest.error());
  auto files = parse_digest_map(*manifest->entries);
  if (!files) return std::unexpected(files.error());
  if (manifest->version != 1 || files->empty()) return kClaudeManifestShape.fail();

  Sha256 tree;
  std::uint32_t file_count = 0;
  CaseFoldedPaths names;
  for (const auto& [path, digest] : *files) {
    if (!is_claude_project_path_valid(path) || !is_digest_text(digest) ||
        !windows_holds(path, names))
      return kBadClaudeFile.fail(path);
    if (auto added = add_snapshot_file(folder, kClaudeProjectPrefix, path, digest, tree, result);
        !added)
      return added;
    ++file_count;
  }

  auto lock = read_snapshot_lock(folder, kClaudeLockPath, "project_tree_sha256", false);
  if (!lock) return std::unexpected(lock.error());
  const std::string computed = tree.hex_digest();
  if (lock->schema_version != 1 || !source_matches(lock->source) || lock->tree_sha256 != computed ||
      lock->file_count != file_count)
    return kClaudeLockMismatch.fail();
  result.claude_project = ClaudeProjectProvenance{
      std::move(lock->source.repository), std::move(lock->source.commit), computed, file_count};
  return {};
}

}  // namespace

// Takes the nested object out of `parent` and finishes it, but leaves finishing `parent` to the
// caller, which may have more fields to read. Whether the repository and the commit are acceptable
// is for source_matches() to say.
Result<SnapshotSource> parse_snapshot_source(JsonObject& parent, std::string_view key) {
  auto value = parent.object(key);
  if (!value) return std::unexpected(value.error());
  auto object = JsonObject::from(**value);
  if (!object) return std::unexpected(object.error());
  auto repository = object->text("repository");
  if (!repository) return std::unexpected(repository.error());
  auto commit = object->text("commit");
  if (!commit) return std::unexpected(commit.error());
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return SnapshotSource{std::move(*repository), std::move(*commit)};
}

bool is_skill_name_valid(std::string_view name) {
  // The empty name has to be refused first, since front() and back() below need at least one
  // character.
  if (name.empty() || name.size() > 64) return false;
  // Hyphens may only stand alone between other characters: "code-review" passes, while "-code",
  // "code-" and "code--review" do not.
  if (name.front() == '-' || name.back() == '-' || name.find("--") != std::string_view::npos)
    return false;
  return std::ranges::all_of(
      name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Besides the two required files, a resource must lie under one of three folders.
// "references/api/v1.md" passes: the first segment is on the list, then "api" and "v1.md" are
// checked in turn. "README.md" has no folder and is refused, and so is "scripts/", whose remaining
// segment is empty.
bool is_skill_resource_path_valid(std::string_view path) {
  if (path == "SKILL.md" || path == "agents/openai.yaml") return true;
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  const auto first = path.substr(0, slash);
  if (first != "references" && first != "scripts" && first != "assets") return false;
  std::string_view rest = path.substr(slash + 1);
  while (true) {
    const auto next = rest.find('/');
    // For the last segment `next` is npos, and substr() then takes all that is left.
    const auto segment = rest.substr(0, next);
    // Refusing a leading dot covers "." and ".." as well as hidden files.
    if (segment.empty() || segment.front() == '.') return false;
    if (next == std::string_view::npos) return true;
    rest.remove_prefix(next + 1);
  }
}

bool is_claude_project_path_valid(std::string_view path) {
  if (path.empty()) return false;
  if (!std::ranges::all_of(path, [](char c) { return c >= 0x20 && c <= 0x7E; })) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  // The names kept out are judged as Windows opens them: .KOVRIX-INSTALLER or its short name
  // is the service folder there.
  const std::string_view first = path.substr(0, path.find('/'));
  if (may_name_on_windows(first, ".git") || may_name_on_windows(first, kServiceFolderName))
    return false;
  if (first.size() == path.size() && may_name_on_windows(first, ".kovrix-claude-project.json"))
    return false;
  std::string_view rest = path;
  while (true) {
    const auto next = rest.find('/');
    const auto segment = rest.substr(0, next);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (next == std::string_view::npos) return true;
    rest.remove_prefix(next + 1);
  }
}

// Both halves add to the same result: their paths follow the fixed ones in `expected_files`, and
// their digests share one map. The first failure returns only its error, and the skills are judged
// before the Claude project.
Result<ProvenanceCheckResult> verify_provenance(const fs::Root& folder) {
  ProvenanceCheckResult result;
  result.expected_files.assign(kFixedAllowlist.begin(), kFixedAllowlist.end());
  if (auto skills = verify_skills(folder, result); !skills) return std::unexpected(skills.error());
  if (auto claude = verify_claude_project(folder, result); !claude)
    return std::unexpected(claude.error());
  // The contract check compares this list with the manifest's files one by one, so the order
  // matters and a manifest must list its files in ascending byte order of the whole path. The
  // lists were appended part by part, and the skills in the order of their names, which can differ
  // from that.
  std::ranges::stable_sort(result.expected_files);
  return result;
}

}  // namespace kovrix::bundle
