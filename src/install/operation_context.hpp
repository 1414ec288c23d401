// What every operation on an install target works with: the target, the active bundle that
// is installed into it and the installer's own version. Built afresh by each command
// (app/context.hpp) and dropped when the command ends.
#pragma once

#include <string>

#include "bundle/bundle.hpp"
#include "install/install_target.hpp"

namespace kovrix::install {

struct OperationContext {
  InstallTarget target;
  // For the Claude target this is the Claude project cut of the active bundle.
  bundle::VerifiedBundle bundle;
  std::string installer_version;
};

}  // namespace kovrix::install
