// kovrix-bundle: the maker's bundle builder.
//
//   kovrix-bundle build <plugin folder> <output folder>
//
// Writes <output>/plugin-bundle and <output>/plugin-bundle-files.json, replacing a bundle built
// earlier, then loads the result the way the installer does: a bundle that would not verify is
// never left behind as if it were good.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/encoding.hpp"
#include "bundle/bundle.hpp"
#include "bundle_builder.hpp"
#include "platform/programs.hpp"

namespace {

int usage() {
  std::cerr << "usage: kovrix-bundle build <plugin folder> <output folder>\n";
  return 2;
}

int report(const kovrix::InstallerError& error) {
  std::cerr << "kovrix-bundle: " << error.code << ": " << error.message << "\n";
  return 1;
}

void remove_bundle(const std::filesystem::path& output) {
  std::error_code ignored;
  std::filesystem::remove_all(output / kovrix::bundle::kBundleFolderName, ignored);
  std::filesystem::remove(output / kovrix::bundle::kBundleManifestName, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = kovrix::platform::utf8_arguments(argc, argv);
  if (arguments.size() != 3 || arguments[0] != "build") return usage();
  const std::filesystem::path plugin = kovrix::path_from_text(arguments[1]);
  const std::filesystem::path output = kovrix::path_from_text(arguments[2]);

  auto builder = kovrix::tools::BundleBuilder::from_plugin_folder(plugin);
  if (!builder) return report(builder.error());
  remove_bundle(output);
  auto paths = builder->build().write(output);
  if (!paths) return report(paths.error());
  auto verified = kovrix::bundle::load_verified_bundle(paths->folder, paths->manifest);
  if (!verified) {
    remove_bundle(output);
    return report(verified.error());
  }
  const auto& metadata = verified->metadata;
  std::cout << "plugin " << metadata.plugin_version << ": " << metadata.files.size() << " files, "
            << metadata.source.skill_count << " skills, bundle " << metadata.plugin_bundle_sha256
            << "\n";
  return 0;
}
