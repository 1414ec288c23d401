// The shell's own facilities the page may call through the bridge beside the commands: the
// process restart and the updater's check and download-and-install. Each facility registers
// its calls by name at start-up; it reads its own arguments, since they are not the commands'
// boolean flags (the updater check takes a time-out).
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"

namespace kovrix::shell {

using FacilityCall = std::function<std::expected<BridgeCall, std::string>(const Json& args)>;

class ShellFacilities {
 public:
  // Names must not repeat and must not be a command's name.
  void add(std::string name, FacilityCall call);
  const FacilityCall* find(std::string_view name) const;

 private:
  std::map<std::string, FacilityCall, std::less<>> calls_;
};

}  // namespace kovrix::shell
