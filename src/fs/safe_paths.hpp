// The pure path rules of the gate (gate.hpp): which relative paths are acceptable and how they
// join a root; besides, the one path-based folder creation (ensure_directory), for folders
// outside any install target, and the hashing every Root shares.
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

// The folder and its parents, made where missing; it must be a real folder afterwards.
Result<void> ensure_directory(const std::filesystem::path& path);
// The digest of what is left to read of `file`.
platform::SysResult<FileDigest> hash_stream(platform::ReadFile& file);

}  // namespace kovrix::fs
