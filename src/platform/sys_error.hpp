// How this layer turns an errno value into a SysError: one text for each value, the same in
// every call that fails with it (the Windows helpers add the Windows code they mapped from).
#pragma once

#include "platform/files.hpp"

namespace kovrix::platform {

SysError errno_error(int code);

}  // namespace kovrix::platform
