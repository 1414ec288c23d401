// The command handlers, each defined in the file of the commands it belongs to and listed in
// the registry table (registry.cpp) in registration order.
#pragma once

#include "app/registry.hpp"

namespace kovrix::app {

// status_commands.cpp
Result<Json> get_status(const AppEnv& env, const CommandArgs& args);
Result<Json> get_claude_status(const AppEnv& env, const CommandArgs& args);

}  // namespace kovrix::app
