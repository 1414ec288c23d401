#include "app/registry.hpp"

#include <algorithm>

#include "app/commands.hpp"

namespace kovrix::app {
namespace {

// The name as a JSON string: a name from outside may hold quotes or line breaks, and the
// reason must stay on one line.
std::string json_quoted(std::string_view name) {
  return to_compact_json(Json(std::string(name)));
}

}  // namespace

bool CommandArgs::flag(std::string_view key) const {
  auto it = values_.find(key);
  return it != values_.end() && it->second;
}

CommandRegistry::CommandRegistry(std::vector<Command> commands) : commands_(std::move(commands)) {}

const Command* CommandRegistry::find(std::string_view name) const {
  auto it = std::ranges::find(commands_, name, &Command::name);
  return it == commands_.end() ? nullptr : &*it;
}

std::expected<AcceptedCall, Refusal> CommandRegistry::accept(std::string_view name,
                                                             const Json& args) const {
  auto refuse = [](std::string reason) { return std::unexpected(Refusal{std::move(reason)}); };
  const Command* command = find(name);
  if (command == nullptr) return refuse("unknown command " + json_quoted(name));
  if (!args.is_object())
    return refuse("the arguments of " + json_quoted(name) + " must be a JSON object");
  std::map<std::string, bool, std::less<>> values;
  for (const auto& key : command->arguments) {
    auto it = args.find(key);
    if (it == args.end())
      return refuse(json_quoted(name) + " requires the argument " + json_quoted(key));
    if (!it->is_boolean()) {
      return refuse("the argument " + json_quoted(key) + " of " + json_quoted(name) +
                    " must be a boolean");
    }
    values.emplace(key, it->get<bool>());
  }
  return AcceptedCall{command, CommandArgs(std::move(values))};
}

std::expected<Result<Json>, Refusal> CommandRegistry::dispatch(const AppEnv& env,
                                                               std::string_view name,
                                                               const Json& args) const {
  auto call = accept(name, args);
  if (!call) return std::unexpected(std::move(call.error()));
  return call->run(env);
}

CommandRegistry build_command_registry() {
  // Registration order.
  return CommandRegistry({
      {"get_status", {}, CommandThread::ui, get_status},
      {"prepare_plugin", {"allowModified", "allowDowngrade"}, CommandThread::ui, prepare_plugin},
      {"check_plugin_content_update", {}, CommandThread::background, check_plugin_content_update},
      {"retry_plugin_content_update", {}, CommandThread::background, retry_plugin_content_update},
      {"install_plugin_content_update",
       {"allowModified"},
       CommandThread::background,
       install_plugin_content_update},
      {"sync_bundle_after_update", {}, CommandThread::ui, sync_bundle_after_update},
      {"remove_prepared_files", {}, CommandThread::ui, remove_prepared_files},
      {"open_in_codex", {}, CommandThread::ui, open_in_codex},
      {"get_claude_status", {}, CommandThread::ui, get_claude_status},
      {"prepare_claude_folder",
       {"allowModified", "allowDowngrade"},
       CommandThread::ui,
       prepare_claude_folder},
      {"open_in_claude", {}, CommandThread::ui, open_in_claude},
      {"remove_claude_folder", {}, CommandThread::ui, remove_claude_folder},
      {"open_logs", {}, CommandThread::ui, open_logs},
  });
}

}  // namespace kovrix::app
