// The Claude project cut out of a verified bundle, so that the Claude target is handled like
// any other: paths relative to the project folder, a digest of its own.
#include <utility>

#include "base/crypto.hpp"
#include "bundle/bundle.hpp"
#include "bundle/digest_record.hpp"
#include "fs/gate.hpp"
#include "fs/safe_paths.hpp"

namespace kovrix::bundle {

Result<VerifiedBundle> derive_claude_project_bundle(const VerifiedBundle& bundle) {
  auto folder = fs::Root::open(bundle.folder, kUnsafeBundleRoot());
  if (!folder) return std::unexpected(folder.error());
  std::vector<BundleFile> files;
  Sha256 overall;
  for (const auto& entry : bundle.metadata.files) {
    if (entry.path == kClaudeManifestPath || !entry.path.starts_with(kClaudeProjectPrefix))
      continue;
    if (auto checked = fs::resolve_relative_path(bundle.folder, entry.path); !checked)
      return std::unexpected(checked.error());
    auto bytes = folder->read(entry.path);
    if (!bytes) return std::unexpected(bytes.error());
    // The bundle was proven earlier in this command; a file changed since then is refused.
    if (bytes->size() != entry.size || sha256_hex(*bytes) != entry.sha256)
      return kClaudeFileChanged.fail(entry.path);
    std::string claude_path = entry.path.substr(kClaudeProjectPrefix.size());
    feed_digest_record(overall, claude_path, entry.size, *bytes);
    files.push_back(BundleFile{std::move(claude_path), entry.size, entry.sha256});
  }
  if (files.empty()) return kClaudeProjectMissing.fail();

  VerifiedBundle cut{bundle.folder / "claude-project", bundle.metadata, bundle.content_key_id,
                     bundle.origin};
  cut.metadata.files = std::move(files);
  cut.metadata.plugin_bundle_sha256 = overall.hex_digest();
  return cut;
}

}  // namespace kovrix::bundle
