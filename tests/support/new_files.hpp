// Files the tests lay out and check by their full paths, through the same platform calls the
// gate makes: a new file written durably, a file hashed without following a link.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "fs/safe_paths.hpp"

namespace kovrix::test {

// Create-new (never overwrites), write all, flush file and parent folder; a missing parent
// folder is made first (fs::ensure_directory).
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);
// Opens without following a link and requires a regular file.
Result<fs::FileDigest> hash_file(const std::filesystem::path& path);

}  // namespace kovrix::test
