/*
 * Maps the two status enums to fixed names; the returned views point at string literals and stay
 * valid for the whole run.
 */
#include "install/status.hpp"

namespace kovrix::install {

std::string_view to_text(FileCondition value) {
  switch (value) {
    case FileCondition::missing:
      return "missing";
    case FileCondition::unchanged:
      return "unchanged";
    case FileCondition::outdated:
      return "outdated";
    case FileCondition::modified:
      return "modified";
    case FileCondition::unsafe:
      return "unsafe";
  }
  // Reached only by a value outside the enum, which then reads as the last condition, unsafe.
  return "unsafe";
}

std::string_view to_text(InstallPhase value) {
  switch (value) {
    case InstallPhase::not_prepared:
      return "not_prepared";
    case InstallPhase::ready_for_codex:
      return "ready_for_codex";
    case InstallPhase::installed_bundle:
      return "installed_bundle";
    case InstallPhase::modified_files:
      return "modified_files";
    case InstallPhase::incomplete_state:
      return "incomplete_state";
  }
  // An out-of-range phase likewise reads as incomplete, not as installed.
  return "incomplete_state";
}

}  // namespace kovrix::install
