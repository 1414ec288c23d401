// The command handlers, each defined in the file of the commands it belongs to and listed in
// the registry table (registry.cpp) in registration order.
#pragma once

#include "app/registry.hpp"
#include "install/prepare.hpp"

namespace kovrix::app {

// The one consent of install_plugin_content_update: a content update never downgrades.
struct ContentInstallConsent {
  bool allow_modified = false;
};

// status_commands.cpp
Result<Json> get_status(const AppEnv& env);
Result<Json> get_claude_status(const AppEnv& env);

// change_commands.cpp
Result<Json> prepare_plugin(const AppEnv& env, const install::PrepareConsent& consent);
Result<Json> prepare_claude_folder(const AppEnv& env, const install::PrepareConsent& consent);
Result<Json> remove_prepared_files(const AppEnv& env);
Result<Json> remove_claude_folder(const AppEnv& env);

// handoff.cpp
Result<Json> open_in_codex(const AppEnv& env);
Result<Json> open_in_claude(const AppEnv& env);
Result<Json> open_logs(const AppEnv& env);

// content_commands.cpp
Result<Json> check_plugin_content_update(const AppEnv& env);
Result<Json> retry_plugin_content_update(const AppEnv& env);
Result<Json> install_plugin_content_update(const AppEnv& env, const ContentInstallConsent& consent);
Result<Json> sync_bundle_after_update(const AppEnv& env);

}  // namespace kovrix::app
