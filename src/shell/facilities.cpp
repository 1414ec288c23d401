#include "shell/facilities.hpp"

#include <utility>

namespace kovrix::shell {

void ShellFacilities::add(std::string name, FacilityCall call) {
  calls_.insert_or_assign(std::move(name), std::move(call));
}

const FacilityCall* ShellFacilities::find(std::string_view name) const {
  auto it = calls_.find(name);
  return it == calls_.end() ? nullptr : &it->second;
}

}  // namespace kovrix::shell
