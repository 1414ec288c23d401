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

// The gate's failures, besides "io_error" (base/error.hpp), which every failed call of the
// platform layer becomes.
inline constexpr ErrorRow kUnsafePath{"unsafe_path", "Небезопасный относительный путь: "};
// ensure_safe_parent: the path names no file below a folder.
inline constexpr ErrorRow kNoParent{"unsafe_path", "У пути нет родительского каталога: "};
inline constexpr ErrorRow kOutsideRoot{"unsafe_path", "Путь выходит за пределы marketplace: "};
// A path whose folder on the way is a link or a file.
inline constexpr ErrorRow kUnsafeParent{"unsafe_parent", "Родительский путь небезопасен: "};
// ensure_directory: the folder made or found is a link or a file.
inline constexpr ErrorRow kServiceFolderReplaced{"unsafe_directory",
                                                 "Служебный каталог заменён ссылкой или файлом."};
// A folder of a relative path is a link or a file.
inline constexpr ErrorRow kFolderReplaced{"unsafe_directory",
                                          "Каталог заменён ссылкой или файлом: "};
// An install target's root is a link or a file.
inline constexpr ErrorRow kUnsafeRoot{
    "unsafe_marketplace_root",
    "Каталог marketplace заменён ссылкой или файлом. Операция остановлена."};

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
