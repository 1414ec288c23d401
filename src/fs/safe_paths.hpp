// The single gate between manifest paths and disk: which relative paths are acceptable, how
// they join a root, how folders are created one level at a time without trusting links, how
// new files are written durably and how files are hashed. Nothing here removes, renames or
// repairs anything; folders created before a failure stay where they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/files.hpp"

namespace kovrix::fs {

using platform::EntryStatus;

// The gate's vocabulary: every code it answers besides "io_error", and the messages both of
// its files write.
inline constexpr std::string_view kUnsafePathCode = "unsafe_path";
inline constexpr std::string_view kUnsafeDirectoryCode = "unsafe_directory";
// A path whose folder on the way is a link or a file.
inline constexpr std::string_view kUnsafeParentCode = "unsafe_parent";
inline constexpr std::string_view kUnsafeRootCode = "unsafe_marketplace_root";
inline constexpr std::string_view kUnsafeParentPrefix = "Родительский путь небезопасен: ";
inline constexpr std::string_view kFolderReplacedPrefix = "Каталог заменён ссылкой или файлом: ";

struct FileDigest {
  std::string sha256;  // 64 lower-case hex characters
  std::uint64_t size = 0;
};

// An OS error as every layer above reports it: "io_error" with the system's text, and the
// path it concerns, when given, in `details`.
std::unexpected<InstallerError> fail_io(const platform::SysError& error);
std::unexpected<InstallerError> fail_io(const platform::SysError& error,
                                        const std::filesystem::path& path);

// Refuses empty, absolute, backslash, NUL, drive, leading-"." and ".." paths ("unsafe_path");
// returns root / rel with rel's text unchanged.
Result<std::filesystem::path> resolve_relative_path(const std::filesystem::path& root,
                                                    std::string_view rel);
// Components of a relative path joined with '/', invalid UTF-8 replaced by U+FFFD.
std::string slash_relative_path(const std::filesystem::path& relative);

// "unsafe_marketplace_root": an install target's root is a link or a file.
InstallerError unsafe_root_error();

Result<void> ensure_directory(const std::filesystem::path& path);
Result<void> ensure_target_root(const std::filesystem::path& root);
Result<std::filesystem::path> ensure_safe_directory(const std::filesystem::path& root,
                                                    std::string_view rel);
Result<std::filesystem::path> ensure_safe_parent(const std::filesystem::path& root,
                                                 std::string_view rel);
// Create-new (never overwrites), write all, flush file and parent folder to the device.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);
// The digest of what is left to read of `file`.
platform::SysResult<FileDigest> hash_stream(platform::ReadFile& file);
// Opens without following a link and requires a regular file.
Result<FileDigest> hash_file(const std::filesystem::path& path);

}  // namespace kovrix::fs
