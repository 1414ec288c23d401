/*
 * Puts a synthetic bundle on disk and reads a tree back into the same path-to-content map, so what
 * was written and what a run left can be compared directly.
 */
#include "install/disk_bundle.hpp"

#include "base/encoding.hpp"
#include "config.hpp"
#include "fs/safe_paths.hpp"
#include "support/paths.hpp"

namespace kovrix::install::test {

bundle::VerifiedBundle disk_bundle(const std::filesystem::path& parent, const FileSet& files,
                                   const std::string& version) {
  auto bundle = make_bundle(files, version);
  // Replaces the placeholder address from make_bundle, which the state reader would refuse as
  // provenance.
  bundle.metadata.source.repository = config::kSkillsRepository;
  bundle.folder = parent / ("plugin-bundle-" + version);
  for (const auto& [path, content] : files)
    write_file(bundle.folder / path_from_text(path), content);
  return bundle;
}

FileSet files_below(const std::filesystem::path& root) {
  FileSet files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a file is only left out by the second test.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    files[fs::slash_relative_path(entry.path().lexically_relative(root))] =
        kovrix::test::read_text(entry.path());
  }
  return files;
}

}  // namespace kovrix::install::test
