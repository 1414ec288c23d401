/*
 * Keeps the page's facilities in a map by name, beside a copy of the command names taken at
 * construction, and checks each new name against both.
 */
#include "shell/facilities.hpp"

#include <glib.h>

#include <utility>

namespace kovrix::shell {

ShellFacilities::ShellFacilities(const app::CommandRegistry& commands) {
  for (const auto& command : commands.commands()) command_names_.insert(command.name());
}

void ShellFacilities::add(std::string name, FacilityCall call) {
  if (command_names_.contains(name)) g_error("shell facility %s is a command's name", name.c_str());
  if (!calls_.try_emplace(name, std::move(call)).second)
    g_error("shell facility %s is registered twice", name.c_str());
}

const FacilityCall* ShellFacilities::find(std::string_view name) const {
  auto it = calls_.find(name);
  // This points into the map's own node, so later add() calls leave it valid.
  return it == calls_.end() ? nullptr : &it->second;
}

}  // namespace kovrix::shell
