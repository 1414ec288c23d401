// Commands that exist only in test builds started with --automation, so that the window's
// end-to-end tests can reach every kind of bridge answer (a payload, an InstallerError with
// details, UI-thread and background calls overlapping) without depending on the installer's
// own commands or the machine's state.
#pragma once

#ifdef KOVRIX_TEST_HOOKS

#include <vector>

#include "app/registry.hpp"

namespace kovrix::shell {

std::vector<app::Command> probe_commands();

}  // namespace kovrix::shell

#endif
