// Finding the shipped bundle and reading a bundle manifest into a VerifiedBundle.
#include <utility>

#include "bundle/bundle.hpp"
#include "platform/files.hpp"

namespace kovrix::bundle {

ResourceResolver resources_in(std::filesystem::path folder) {
  return [folder = std::move(folder)](
             std::string_view name) -> std::expected<std::filesystem::path, std::string> {
    return folder / name;
  };
}

Result<VerifiedBundle> locate_shipped_bundle(const ResourceResolver& resources) {
  auto folder = resources(kBundleFolderName);
  if (!folder)
    return fail("resource_path_unavailable",
                "Не удалось найти встроенный bundle: " + folder.error());
  auto manifest = resources(kBundleManifestName);
  if (!manifest)
    return fail("resource_path_unavailable",
                "Не удалось найти manifest встроенного bundle: " + manifest.error());
  return load_verified_bundle(*folder, *manifest);
}

Result<VerifiedBundle> load_verified_bundle(const std::filesystem::path& folder,
                                            const std::filesystem::path& manifest_path) {
  auto status = platform::entry_status(manifest_path);
  if (!status) return std::unexpected(io_error(status.error().text));
  if (status->is_link_or_directory())
    return fail("invalid_bundle_metadata",
                "Manifest встроенного bundle не является обычным файлом.");
  auto text = platform::read_file(manifest_path);
  if (!text) return std::unexpected(io_error(text.error().text));
  auto metadata = parse_bundle_metadata(*text);
  if (!metadata) return std::unexpected(metadata.error());
  if (metadata->schema_version != kBundleSchemaVersion)
    return fail("unsupported_bundle_schema", "Неподдерживаемая версия bundle schema: " +
                                                 std::to_string(metadata->schema_version));
  if (auto verified = verify_bundle_contract(folder, *metadata); !verified)
    return std::unexpected(verified.error());
  return VerifiedBundle{folder, std::move(*metadata), std::nullopt, BundleOrigin::embedded};
}

}  // namespace kovrix::bundle
