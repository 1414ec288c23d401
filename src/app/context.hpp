// The per-command context of each install target: where the target is, the active bundle it
// receives and the installer version. Built afresh by every command from the AppEnv and
// dropped when the command ends; the first failing step ends the command with its error.
#pragma once

#include <string>

#include "app/app_env.hpp"
#include "base/error.hpp"
#include "bundle/bundle.hpp"
#include "install/operation_context.hpp"

namespace kovrix::app {

// The Codex marketplace under the application data folder. Errors: "app_data_unavailable",
// then those of locating and proving the shipped bundle.
Result<install::OperationContext> resolve_codex_context(const AppEnv& env);

struct ClaudeContext {
  install::OperationContext context;  // bundle: the Claude project cut of the active bundle
  std::string project_commit;         // the active bundle's Claude project commit
};

// The Claude project folder under the home folder. Errors: "app_data_unavailable", those of
// the bundle, "home_dir_unavailable", then those of cutting the Claude project out.
Result<ClaudeContext> resolve_claude_context(const AppEnv& env);

// The pieces of both, for commands that choose the bundle themselves (content updates).
// The shipped bundle, located and proved. Errors: those of the bundle.
Result<bundle::VerifiedBundle> shipped_bundle(const AppEnv& env);
// The Codex target with `bundle`. Error: "app_data_unavailable".
Result<install::OperationContext> codex_context_with(const AppEnv& env,
                                                     bundle::VerifiedBundle bundle);
// The Claude target with the Claude project of `bundle`. Errors: "home_dir_unavailable", then
// those of cutting the Claude project out.
Result<ClaudeContext> claude_context_with(const AppEnv& env, const bundle::VerifiedBundle& bundle);

}  // namespace kovrix::app
