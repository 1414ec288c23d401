// The command handlers, each defined in the file of the commands it belongs to and listed in
// the registry table (registry.cpp) in registration order.
#pragma once

#include "app/registry.hpp"

namespace kovrix::app {}  // namespace kovrix::app
