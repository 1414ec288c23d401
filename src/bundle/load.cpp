// Finding the shipped bundle and reading a bundle manifest into a VerifiedBundle.
#include <utility>

#include "base/encoding.hpp"
#include "bundle/bundle.hpp"

namespace kovrix::bundle {

// The returned resolver keeps its own copy of the folder and only joins names to it. It reports no
// error of its own, so a missing entry comes to light when the path is opened.
ResourceResolver resources_in(std::filesystem::path folder) {
  return [folder = std::move(folder)](
             std::string_view name) -> std::expected<std::filesystem::path, std::string> {
    return folder / path_from_text(name);
  };
}

Result<VerifiedBundle> locate_shipped_bundle(const ResourceResolver& resources) {
  auto folder = resources(kBundleFolderName);
  if (!folder) return kBundleFolderUnavailable.fail(folder.error());
  auto manifest = resources(kBundleManifestName);
  if (!manifest) return kBundleManifestUnavailable.fail(manifest.error());
  return load_verified_bundle(*folder, *manifest);
}

namespace {

// Reads the manifest `name` of `folder` and proves `bundle` against it.
Result<VerifiedBundle> load_from(const fs::Root& folder, std::string_view name,
                                 Result<fs::Root> bundle) {
  auto status = folder.require(name);
  if (!status) return std::unexpected(status.error());
  // Judged before the read, so that a link or a folder here gets the manifest's own error.
  if (status->is_link_or_directory()) return kManifestNotFile.fail();
  auto text = folder.read(name);
  if (!text) return std::unexpected(text.error());
  auto metadata = parse_bundle_metadata(*text);
  if (!metadata) return std::unexpected(metadata.error());
  // Reached only once the text has parsed: a manifest of another version that also fails to parse
  // gives the parse error instead.
  if (metadata->schema_version != kBundleSchemaVersion)
    return kUnsupportedSchema.fail(std::to_string(metadata->schema_version));
  // The callers open the bundle folder before the manifest is read, but a failure to open it waits
  // until here, so a bad manifest is reported first.
  if (!bundle) return std::unexpected(bundle.error());
  if (auto verified = verify_bundle_contract(*bundle, *metadata); !verified)
    return std::unexpected(verified.error());
  // The metadata is moved out only now, since the proof above still reads it.
  return VerifiedBundle{bundle->path(), std::move(*metadata), std::nullopt, BundleOrigin::embedded};
}

}  // namespace

Result<VerifiedBundle> load_verified_bundle(const std::filesystem::path& folder,
                                            const std::filesystem::path& manifest_path) {
  // The manifest may lie outside the bundle folder, so its parent is opened as a root of its own:
  // for a/b/m.json, a/b is opened and m.json read from it.
  auto manifest_folder = fs::Root::open(manifest_path.parent_path(), kManifestNotFile());
  if (!manifest_folder) return std::unexpected(manifest_folder.error());
  return load_from(*manifest_folder, path_bytes(manifest_path.filename()),
                   fs::Root::open(folder, kUnsafeBundleRoot()));
}

Result<VerifiedBundle> load_verified_bundle(const fs::Root& base, std::string_view folder_rel,
                                            std::string_view manifest_rel) {
  return load_from(base, manifest_rel, base.open_folder(folder_rel, kUnsafeBundleRoot()));
}

}  // namespace kovrix::bundle
