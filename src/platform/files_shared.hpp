// What both platforms' halves of files.hpp share: the rules of a relative path below a Dir.
// Errors are errno values on both (the Windows half maps its own).
#pragma once

#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace kovrix::platform {

SysError errno_error(int code);

// The components of a relative path: empty and "." segments dropped; ".." and an absolute
// path refused (EINVAL), so that nothing resolved below a folder can climb out of it.
SysResult<std::vector<std::string_view>> components_of(std::string_view rel);

// stat() of `path`, following links: a folder, or a link to one, is there.
bool is_directory_following_links(const std::filesystem::path& path);

}  // namespace kovrix::platform
