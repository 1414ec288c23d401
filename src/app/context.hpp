// The per-command context of each install target: where the target is, the active bundle it
// receives and the installer version. Built afresh by every command from the AppEnv and
// dropped when the command ends; the first failing step ends the command with its error.
#pragma once

#include <filesystem>
#include <string>

#include "app/app_env.hpp"
#include "base/error.hpp"
#include "bundle/bundle.hpp"
#include "content/settings.hpp"
#include "install/operation_context.hpp"

namespace kovrix::app {

// What a command resolves once, whatever targets it works on: the folders, the content settings
// and a bundle. Proving the shipped bundle and verifying the cache read every file of a bundle,
// so a command does each at most once and builds both targets' contexts from this.
struct ActiveSetup {
  std::filesystem::path app_data;
  Result<std::filesystem::path> home;  // its error ends only a command that uses the Claude target
  content::ContentUpdateSettings settings;
  bundle::VerifiedBundle bundle;
};

// The set-up with the shipped bundle, located and proved: where a command that chooses the
// bundle itself starts. Errors: "app_data_unavailable", those of the content settings, then
// those of the shipped bundle.
Result<ActiveSetup> resolve_shipped_setup(const AppEnv& env);
// The set-up with the active bundle: the content cache's verified release, or the shipped
// bundle when no release is cached or the shipped one is newer. Errors: those of the shipped
// set-up, then those of the cache.
Result<ActiveSetup> resolve_active_setup(const AppEnv& env);

// The Codex marketplace under the application data folder, receiving the set-up's bundle.
install::OperationContext codex_context(const ActiveSetup& setup);

struct ClaudeContext {
  install::OperationContext context;  // bundle: the Claude project cut of the active bundle
  std::string project_commit;         // the active bundle's Claude project commit
};

// The Claude project folder under the home folder, receiving the Claude project of the set-up's
// bundle. Errors: "home_dir_unavailable", then those of cutting the Claude project out.
Result<ClaudeContext> claude_context(const ActiveSetup& setup);

// A command that works on one target: the active set-up, then that target's context.
Result<install::OperationContext> resolve_codex_context(const AppEnv& env);
Result<ClaudeContext> resolve_claude_context(const AppEnv& env);

}  // namespace kovrix::app
