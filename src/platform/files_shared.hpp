// What both platforms' halves of files.hpp share: the rules of a relative path below a Dir and
// the reading of a whole file. Errors are errno values on both (the Windows half maps its own).
#pragma once

#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace kovrix::platform {

SysError errno_error(int code);

// The components of a relative path: empty and "." segments dropped; ".." and an absolute
// path refused (EINVAL), so that nothing resolved below a folder can climb out of it.
SysResult<std::vector<std::string_view>> components_of(std::string_view rel);

// The rest of an open file, refusing more than max_bytes (EFBIG).
SysResult<std::string> read_whole(ReadFile& file, std::uint64_t max_bytes);

// stat() of `path`, following links: a folder, or a link to one, is there.
bool is_directory_following_links(const std::filesystem::path& path);

}  // namespace kovrix::platform
