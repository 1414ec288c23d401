// Proving a bundle folder against its manifest: the exact file list, every file's size and
// digest, the overall digest and the public values that register the plugin with Codex.
#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "bundle/bundle.hpp"
#include "bundle/digest_record.hpp"
#include "bundle/hash_lane.hpp"
#include "config.hpp"
#include "fs/safe_paths.hpp"
#include "platform/files.hpp"

namespace kovrix::bundle {
namespace {

constexpr std::string_view kUnsafeRoot = "Каталог встроенного bundle небезопасен.";
constexpr std::string_view kSourceMismatch =
    "Source provenance в bundle metadata не совпадает с skills.";
constexpr std::string_view kClaudeMismatch =
    "Provenance Claude-проекта в bundle metadata не совпадает со снапшотом.";
constexpr std::string_view kListMismatch =
    "Список файлов встроенного bundle не совпадает с allowlist.";
constexpr std::string_view kNotAllowed = "Файл не разрешён контрактом bundle: ";
constexpr std::string_view kSkillDigestMismatch =
    "Контрольная сумма skill не совпадает с manifest: ";
constexpr std::string_view kBadFile = "Небезопасный или пустой файл bundle: ";
constexpr std::string_view kEscape = "Файл bundle выходит за пределы корня: ";
constexpr std::string_view kFileMismatch = "Контрольная сумма файла bundle не совпадает: ";
constexpr std::string_view kHashMismatch =
    "Общая контрольная сумма встроенного bundle не совпадает.";
constexpr std::string_view kContract =
    "Встроенный marketplace не соответствует публичному контракту Kovrix.";

InstallerError with_path(std::string_view code, std::string_view prefix, std::string_view path) {
  return make_error(std::string(code), std::string(prefix) + std::string(path));
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(io_error(error.message()));
  return resolved;
}

// Component by component, so that /a/bundle-old is not taken to lie under /a/bundle.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto [root_end, path_it] = std::ranges::mismatch(root, path);
  return root_end == root.end() && path_it != path.end();
}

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

// Final paths of the listed files. A file already found not to be a link lies where its folder
// really is, so the system resolves each folder once instead of every file's whole path.
class FinalPaths {
 public:
  Result<std::filesystem::path> of_file(const std::filesystem::path& path) {
    auto folder = path.parent_path();
    auto known = folders_.find(folder.native());
    if (known == folders_.end()) {
      auto resolved = canonical_path(folder);
      if (!resolved) return std::unexpected(resolved.error());
      known = folders_.emplace(folder.native(), std::move(*resolved)).first;
    }
    return known->second / path.filename();
  }

 private:
  std::map<std::filesystem::path::string_type, std::filesystem::path, std::less<>> folders_;
};

// A listed file's bytes, read once, by its place in the manifest.
struct ListedBytes {
  std::size_t index = 0;
  std::string bytes;
};

// What is read before the hashing lanes get it.
constexpr std::uint64_t kBatchBytes = 1u << 20;

// The checks of one listed file before its digest, but for the comparison with its snapshot
// digest (snapshot_mismatch), then its bytes, read once.
Result<std::string> check_and_read(const std::filesystem::path& folder,
                                   const std::filesystem::path& canonical_root,
                                   FinalPaths& final_paths, const BundleFile& file) {
  if (!is_bundle_path_allowed(file.path))
    return std::unexpected(with_path("bundle_allowlist_mismatch", kNotAllowed, file.path));
  auto path = fs::resolve_relative_path(folder, file.path);
  if (!path) return std::unexpected(path.error());
  auto status = platform::entry_status(*path);
  if (!status) return std::unexpected(io_error(status.error().text));
  if (status->is_link_or_directory() || status->size == 0)
    return std::unexpected(with_path("invalid_bundle_file", kBadFile, file.path));
  auto resolved = final_paths.of_file(*path);
  if (!resolved) return std::unexpected(resolved.error());
  if (!lies_under(*resolved, canonical_root))
    return std::unexpected(with_path("bundle_path_escape", kEscape, file.path));
  auto bytes = platform::read_file(*path);
  if (!bytes) return std::unexpected(io_error(bytes.error().text));
  return std::move(*bytes);
}

// A listed file whose digest differs from the one its snapshot manifest declares.
bool snapshot_mismatch(const ProvenanceCheckResult& provenance, const BundleFile& file) {
  const auto declared = provenance.digests.find(file.path);
  return declared != provenance.digests.end() && declared->second != file.sha256;
}

Result<Json> read_json_document(const std::filesystem::path& folder, std::string_view rel) {
  auto path = fs::resolve_relative_path(folder, rel);
  if (!path) return std::unexpected(path.error());
  auto text = platform::read_file(*path);
  if (!text) return std::unexpected(io_error(text.error().text));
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

Result<void> check_marketplace_contract(const std::filesystem::path& folder) {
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
  if (!holds) return fail("invalid_bundle_contract", std::string(kContract));
  return {};
}

InstallerError unsafe_bundle_root_error() {
  return make_error("unsafe_bundle_root", std::string(kUnsafeRoot));
}

Result<void> verify_bundle_contract(const std::filesystem::path& folder,
                                    const BundleMetadata& metadata) {
  auto root_status = platform::entry_status(folder);
  if (!root_status) return std::unexpected(io_error(root_status.error().text));
  if (!root_status->is_real_directory()) return std::unexpected(unsafe_bundle_root_error());
  auto canonical_root = canonical_path(folder);
  if (!canonical_root) return std::unexpected(canonical_root.error());

  // The snapshots are verified on a lane of their own while the files are checked, read and
  // hashed. The verdicts are then taken in the order of the checks: the snapshots and the file
  // list first, then file by file (its snapshot digest, its own checks, its size and digest).
  std::optional<Result<ProvenanceCheckResult>> provenance;
  HashLane provenance_lane;
  provenance_lane.post([&provenance, &folder] { provenance = verify_provenance(folder); }, 0);

  // Each file's own digest and the overall digest are computed on lanes of their own while the
  // next files are checked and read. Files go to the lanes in batches: waking a lane per file
  // costs more than the hashing of a small file.
  Sha256 overall;
  std::optional<std::size_t> first_mismatch;  // written on file_lane; read after its drain()
  std::atomic<bool> mismatch_seen = false;
  FinalPaths final_paths;
  HashLane overall_lane;
  HashLane file_lane;
  std::vector<ListedBytes> batch;
  std::uint64_t batch_bytes = 0;
  auto post_batch = [&] {
    if (batch.empty()) return;
    auto files = std::make_shared<const std::vector<ListedBytes>>(std::exchange(batch, {}));
    overall_lane.post(
        [&overall, &metadata, files] {
          for (const auto& [index, bytes] : *files)
            feed_digest_record(overall, metadata.files[index].path, bytes.size(), bytes);
        },
        batch_bytes);
    file_lane.post(
        [&first_mismatch, &mismatch_seen, &metadata, files] {
          for (const auto& [index, bytes] : *files) {
            if (first_mismatch) return;
            const BundleFile& file = metadata.files[index];
            if (bytes.size() != file.size || sha256_hex(bytes) != file.sha256) {
              first_mismatch = index;
              mismatch_seen = true;
            }
          }
        },
        batch_bytes);
    batch_bytes = 0;
  };
  std::size_t checked = 0;  // files that passed check_and_read
  std::optional<InstallerError> check_failure;
  for (; checked < metadata.files.size() && !mismatch_seen; ++checked) {
    auto bytes = check_and_read(folder, *canonical_root, final_paths, metadata.files[checked]);
    if (!bytes) {
      check_failure = std::move(bytes.error());
      break;
    }
    batch_bytes += bytes->size();
    batch.push_back(ListedBytes{checked, std::move(*bytes)});
    if (batch_bytes >= kBatchBytes) post_batch();
  }
  post_batch();
  file_lane.drain();
  provenance_lane.drain();

  if (!*provenance) return std::unexpected(provenance->error());
  const ProvenanceCheckResult& snapshots = **provenance;
  if (metadata.source != snapshots.source)
    return fail("source_provenance_mismatch", std::string(kSourceMismatch));
  if (metadata.claude_project != snapshots.claude_project)
    return fail("claude_project_provenance_mismatch", std::string(kClaudeMismatch));
  if (!std::ranges::equal(metadata.files, snapshots.expected_files, {}, &BundleFile::path))
    return fail("bundle_allowlist_mismatch", std::string(kListMismatch));
  // The first file that failed any check; its snapshot digest was due before the rest.
  const std::size_t failed_at = first_mismatch.value_or(checked);
  for (std::size_t index = 0; index <= failed_at && index < metadata.files.size(); ++index) {
    if (snapshot_mismatch(snapshots, metadata.files[index]))
      return std::unexpected(
          with_path("skills_manifest_mismatch", kSkillDigestMismatch, metadata.files[index].path));
  }
  if (first_mismatch)
    return std::unexpected(
        with_path("bundle_file_mismatch", kFileMismatch, metadata.files[*first_mismatch].path));
  if (check_failure) return std::unexpected(std::move(*check_failure));
  overall_lane.drain();
  if (overall.hex_digest() != metadata.plugin_bundle_sha256)
    return fail("bundle_hash_mismatch", std::string(kHashMismatch));

  return check_marketplace_contract(folder);
}

}  // namespace kovrix::bundle
