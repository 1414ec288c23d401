/*
 * Wraps the platform's file calls for tests, turning a platform error into an fs error that names
 * the path.
 */
#include "support/new_files.hpp"

#include "platform/files.hpp"

namespace kovrix::test {

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has no parent to make. If making the folder fails, that error is returned and
  // no file is created.
  if (path.has_parent_path()) {
    if (auto checked = fs::ensure_directory(path.parent_path()); !checked) return checked;
  }
  if (auto written = platform::create_new_file(path, bytes); !written)
    return fs::fail_io(written.error(), path);
  return {};
}

Result<fs::FileDigest> hash_file(const std::filesystem::path& path) {
  auto file = platform::ReadFile::open(path);
  if (!file) return fs::fail_io(file.error(), path);
  auto digest = fs::hash_stream(*file);
  if (!digest) return fs::fail_io(digest.error(), path);
  return std::move(*digest);
}

}  // namespace kovrix::test
