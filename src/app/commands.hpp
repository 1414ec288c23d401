// The command handlers, each defined in the file of the commands it belongs to and listed in
// the registry table (registry.cpp) in registration order.
#pragma once

#include "app/registry.hpp"

namespace kovrix::app {

// status_commands.cpp
Result<Json> get_status(const AppEnv& env, const CommandArgs& args);
Result<Json> get_claude_status(const AppEnv& env, const CommandArgs& args);

// change_commands.cpp
Result<Json> prepare_plugin(const AppEnv& env, const CommandArgs& args);
Result<Json> prepare_claude_folder(const AppEnv& env, const CommandArgs& args);
Result<Json> remove_prepared_files(const AppEnv& env, const CommandArgs& args);
Result<Json> remove_claude_folder(const AppEnv& env, const CommandArgs& args);

// handoff.cpp
Result<Json> open_in_codex(const AppEnv& env, const CommandArgs& args);
Result<Json> open_in_claude(const AppEnv& env, const CommandArgs& args);
Result<Json> open_logs(const AppEnv& env, const CommandArgs& args);

// content_commands.cpp
Result<Json> check_plugin_content_update(const AppEnv& env, const CommandArgs& args);
Result<Json> retry_plugin_content_update(const AppEnv& env, const CommandArgs& args);
Result<Json> install_plugin_content_update(const AppEnv& env, const CommandArgs& args);
Result<Json> sync_bundle_after_update(const AppEnv& env, const CommandArgs& args);

}  // namespace kovrix::app
