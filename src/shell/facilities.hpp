// The shell's own facilities the page may call through the bridge beside the commands: the
// process restart and the updater's check and download-and-install. Each facility registers
// its calls by name at start-up; it reads its own arguments, since they are not the commands'
// boolean flags (the updater check takes a time-out).
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/registry.hpp"
#include "shell/bridge.hpp"

namespace kovrix::shell {

using FacilityCall = std::function<std::expected<BridgeCall, std::string>(const Json& args)>;

class ShellFacilities {
 public:
  // The page reaches facilities and commands by one name space; these are the commands.
  explicit ShellFacilities(const app::CommandRegistry& commands);

  // A name that is already taken, by a facility or a command, is a wiring fault of the start-up
  // code: it stops the process with a message naming it.
  void add(std::string name, FacilityCall call);
  const FacilityCall* find(std::string_view name) const;

 private:
  std::set<std::string, std::less<>> command_names_;
  std::map<std::string, FacilityCall, std::less<>> calls_;
};

}  // namespace kovrix::shell
