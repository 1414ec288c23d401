// Swapping two folder entries in one step.
#pragma once

#include <filesystem>

#include "platform/files.hpp"

namespace kovrix::platform {

// renameat2(RENAME_EXCHANGE): each path names the other's entry afterwards, and at no moment is
// either name missing. Both must exist. Then fsync of the parent folders. A mutation of the
// fault seam (fault.hpp).
SysResult<void> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kovrix::platform
