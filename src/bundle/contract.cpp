// Proving a bundle folder against its manifest: the exact file list, every file's size and
// digest, the overall digest and the public values that register the plugin with Codex.
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/hash_lane.hpp"
#include "bundle/bundle.hpp"
#include "bundle/digest_record.hpp"
#include "config.hpp"
#include "fs/safe_paths.hpp"

namespace kovrix::bundle {
namespace {

// The member at the end of `keys` exists and is a string with exactly `expected`.
bool member_is(const Json& document, std::initializer_list<std::string_view> keys,
               std::string_view expected) {
  const Json* node = &document;
  for (auto key : keys) {
    if (!node->is_object()) return false;
    auto it = node->find(key);
    if (it == node->end()) return false;
    node = &*it;
  }
  return node->is_string() && node->get_ref<const std::string&>() == expected;
}

bool marketplace_holds(const Json& marketplace) {
  if (!member_is(marketplace, {"name"}, "kovrix")) return false;
  if (!marketplace.is_object()) return false;
  auto plugins = marketplace.find("plugins");
  if (plugins == marketplace.end() || !plugins->is_array() || plugins->empty()) return false;
  const Json& first = plugins->front();
  return member_is(first, {"source", "source"}, "local") &&
         member_is(first, {"source", "path"}, "./plugins/kovrix");
}

// Each listed file's own digest and the overall digest, computed on lanes of their own while
// the caller checks and reads the next files. Files go to the lanes in batches: waking a lane
// per file costs more than the hashing of a small file.
class ListedDigests {
 public:
  struct Digest {
    std::uint64_t size = 0;
    std::string sha256;
  };

  explicit ListedDigests(const BundleMetadata& metadata)
      : metadata_(metadata), digests_(metadata.files.size()) {}

  // The bytes of the listed file `index`; files are added in the manifest's order.
  void add(std::size_t index, std::string bytes) {
    batch_bytes_ += bytes.size();
    batch_.push_back({index, std::move(bytes)});
    if (batch_bytes_ >= kBatchBytes) post_batch();
  }
  // Waits for the lanes. Then of() holds every added file's digest, overall() the whole record.
  void finish() {
    post_batch();
    file_lane_.drain();
    overall_lane_.drain();
  }
  const Digest& of(std::size_t index) const { return digests_[index]; }
  std::string overall() { return overall_.hex_digest(); }

 private:
  struct Listed {
    std::size_t index = 0;
    std::string bytes;
  };
  // What is read before the lanes get it.
  static constexpr std::uint64_t kBatchBytes = 1u << 20;

  void post_batch() {
    if (batch_.empty()) return;
    auto files = std::make_shared<const std::vector<Listed>>(std::exchange(batch_, {}));
    overall_lane_.post(
        [this, files] {
          for (const auto& [index, bytes] : *files)
            feed_digest_record(overall_, metadata_.files[index].path, bytes.size(), bytes);
        },
        batch_bytes_);
    file_lane_.post(
        [this, files] {
          for (const auto& [index, bytes] : *files)
            digests_[index] = {bytes.size(), sha256_hex(bytes)};
        },
        batch_bytes_);
    batch_bytes_ = 0;
  }

  const BundleMetadata& metadata_;
  std::vector<Listed> batch_;
  std::uint64_t batch_bytes_ = 0;
  Sha256 overall_;               // written on overall_lane_ only
  std::vector<Digest> digests_;  // element by element on file_lane_
  // Last, so that they stop before what their work refers to goes.
  HashLane overall_lane_;
  HashLane file_lane_;
};

// The checks of one listed file before its digest, but for the comparison with its snapshot
// digest (snapshot_mismatch), then its bytes, read once. The file is reached from the folder's
// descriptor without crossing a link, so a folder on the way that leads elsewhere (a link or a
// junction) is found by the resolution itself.
Result<std::string> check_and_read(const fs::Root& folder, const BundleFile& file) {
  if (!is_bundle_path_allowed(file.path)) return kFileNotAllowed.fail(file.path);
  if (auto checked = fs::resolve_relative_path(folder.path(), file.path); !checked)
    return std::unexpected(checked.error());
  auto escaped = [&](const InstallerError& error) {
    if (fs::kUnsafeParent.is(error)) return kBundlePathEscape(file.path);
    return error;
  };
  // The read opens only a regular file; what stands there instead is looked at on failure.
  const auto bad_file = [&] { return kInvalidBundleFile(file.path); };
  auto bytes = folder.read(file.path);
  if (bytes) {
    if (bytes->empty()) return std::unexpected(bad_file());
    return std::move(*bytes);
  }
  auto status = folder.require(file.path);
  if (!status) return std::unexpected(escaped(status.error()));
  if (status->is_link_or_directory() || status->size == 0) return std::unexpected(bad_file());
  return std::unexpected(escaped(bytes.error()));
}

// A listed file whose digest differs from the one its snapshot manifest declares.
bool snapshot_mismatch(const ProvenanceCheckResult& provenance, const BundleFile& file) {
  const auto declared = provenance.digests.find(file.path);
  return declared != provenance.digests.end() && declared->second != file.sha256;
}

Result<Json> read_json_document(const fs::Root& folder, std::string_view rel) {
  auto text = folder.read(rel);
  if (!text) return std::unexpected(text.error());
  return parse_json(*text);
}

}  // namespace

std::string mcp_endpoint_url() {
  return "https://" + std::string(config::kHost) + "/mcp/v3";
}

bool is_bundle_path_allowed(std::string_view path) {
  if (std::ranges::find(kFixedAllowlist, path) != kFixedAllowlist.end()) return true;
  if (path.starts_with(kClaudeProjectPrefix))
    return is_claude_project_path_valid(path.substr(kClaudeProjectPrefix.size()));
  if (path.starts_with(kSkillsPrefix)) {
    const auto rest = path.substr(kSkillsPrefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    return is_skill_name_valid(rest.substr(0, slash)) &&
           is_skill_resource_path_valid(rest.substr(slash + 1));
  }
  return false;
}

Result<void> check_marketplace_contract(const fs::Root& folder) {
  auto marketplace = read_json_document(folder, kMarketplacePath);
  if (!marketplace) return std::unexpected(marketplace.error());
  auto plugin = read_json_document(folder, kPluginJsonPath);
  if (!plugin) return std::unexpected(plugin.error());
  auto mcp = read_json_document(folder, kMcpJsonPath);
  if (!mcp) return std::unexpected(mcp.error());
  const bool holds = marketplace_holds(*marketplace) && member_is(*plugin, {"name"}, "kovrix") &&
                     member_is(*plugin, {"skills"}, "./skills/") &&
                     member_is(*plugin, {"mcpServers"}, "./.mcp.json") &&
                     member_is(*mcp, {"mcpServers", "kovrix", "type"}, "http") &&
                     member_is(*mcp, {"mcpServers", "kovrix", "url"}, mcp_endpoint_url());
  if (!holds) return kInvalidBundleContract.fail();
  return {};
}

Result<void> verify_bundle_contract(const fs::Root& folder, const BundleMetadata& metadata) {
  // The snapshots are verified on a lane of their own and the digests computed on two more
  // while the files are checked and read; the first check that fails ends the reading.
  std::optional<Result<ProvenanceCheckResult>> provenance;
  HashLane provenance_lane;
  provenance_lane.post([&provenance, &folder] { provenance = verify_provenance(folder); }, 0);
  ListedDigests digests(metadata);
  std::size_t read = 0;  // files that passed check_and_read
  std::optional<InstallerError> check_failure;
  for (; read < metadata.files.size(); ++read) {
    auto bytes = check_and_read(folder, metadata.files[read]);
    if (!bytes) {
      check_failure = std::move(bytes.error());
      break;
    }
    digests.add(read, std::move(*bytes));
  }
  digests.finish();
  provenance_lane.drain();

  // The verdicts, in the order of the checks: the snapshots and the file list first, then file
  // by file (its snapshot digest, its own checks, its size and digest), then the whole.
  if (!*provenance) {
    // A folder link stops the snapshots before the files are judged; the error names the first
    // listed file it leads out of the bundle, as the file checks find it.
    if (kBundlePathEscape.is(provenance->error()) && check_failure &&
        kBundlePathEscape.is(*check_failure))
      return std::unexpected(std::move(*check_failure));
    return std::unexpected(provenance->error());
  }
  const ProvenanceCheckResult& snapshots = **provenance;
  if (metadata.source != snapshots.source) return kSourceProvenanceMismatch.fail();
  if (metadata.claude_project != snapshots.claude_project) return kClaudeProvenanceMismatch.fail();
  if (!std::ranges::equal(metadata.files, snapshots.expected_files, {}, &BundleFile::path))
    return kFileListMismatch.fail();
  for (std::size_t index = 0; index < metadata.files.size(); ++index) {
    const BundleFile& file = metadata.files[index];
    if (snapshot_mismatch(snapshots, file)) return kSnapshotDigestMismatch.fail(file.path);
    if (index == read) return std::unexpected(std::move(*check_failure));
    const auto& digest = digests.of(index);
    if (digest.size != file.size || digest.sha256 != file.sha256)
      return kBundleFileMismatch.fail(file.path);
  }
  if (digests.overall() != metadata.plugin_bundle_sha256) return kBundleHashMismatch.fail();

  return check_marketplace_contract(folder);
}

}  // namespace kovrix::bundle
