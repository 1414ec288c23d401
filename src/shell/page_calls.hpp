// Everything the page may call, as one resolver for the bridge: the shell's facilities by name,
// then the command registry with its acceptance rules.
#pragma once

#include "app/registry.hpp"
#include "shell/bridge.hpp"
#include "shell/facilities.hpp"

namespace kovrix::shell {

CallResolver page_calls(ShellFacilities facilities, app::CommandRegistry registry, app::AppEnv env);

}  // namespace kovrix::shell
