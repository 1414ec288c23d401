/*
 * Keeps the facility calls by name and guards the name space they share with the commands, whose
 * names are copied in at construction; a clash ends the process in add().
 */
#include "shell/facilities.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kovrix::shell {

ShellFacilities::ShellFacilities(const app::CommandRegistry& commands) {
  for (const auto& command : commands.commands()) command_names_.insert(command.name());
}

namespace {

[[noreturn]] void wiring_fault(const char* what, const std::string& name) {
  std::fprintf(stderr, "shell facility %s %s\n", name.c_str(), what);
  std::abort();
}

}  // namespace

void ShellFacilities::add(std::string name, FacilityCall call) {
  if (command_names_.contains(name)) wiring_fault("is a command's name", name);
  if (!calls_.try_emplace(name, std::move(call)).second) wiring_fault("is registered twice", name);
}

// Null for an unknown name; otherwise a pointer into the map, which later add() calls leave valid.
const FacilityCall* ShellFacilities::find(std::string_view name) const {
  auto it = calls_.find(name);
  return it == calls_.end() ? nullptr : &it->second;
}

}  // namespace kovrix::shell
