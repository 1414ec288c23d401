/*
 * Checks a call by name and JSON arguments against a table of commands, binds its flags and runs
 * it. dispatch does this in one go: accept finds the row and lets it read its flags into a
 * handler, then AcceptedCall::run calls that handler. A caller that needs the row's thread first
 * can use accept and run the call later, as long as the registry outlives it. Refusals stay apart
 * from command errors: the outer expected holds the former, the inner Result the latter.
 */
#include "app/registry.hpp"

#include <algorithm>
#include <exception>

#include "app/commands.hpp"

namespace kovrix::app {
namespace {

// The name as a JSON string: a name from outside may hold quotes or line breaks, and the
// reason must stay on one line.
std::string json_quoted(std::string_view name) {
  // The quotation marks are part of the result, so callers add none.
  return to_compact_json(Json(std::string(name)));
}

}  // namespace

// The arguments were already checked to be an object by accept. Flags are read in row order and
// the first bad one ends the reading, so a prepare_plugin call with {} is refused for
// allowModified alone.
std::expected<bool, Refusal> read_flag(std::string_view command, const Json& args,
                                       std::string_view key) {
  auto it = args.find(key);
  if (it == args.end()) {
    return std::unexpected(
        Refusal{json_quoted(command) + " requires the argument " + json_quoted(key)});
  }
  // No conversion is tried: 1, "true" and null are refused, so consent is never inferred from
  // another type.
  if (!it->is_boolean()) {
    return std::unexpected(Refusal{"the argument " + json_quoted(key) + " of " +
                                   json_quoted(command) + " must be a boolean"});
  }
  return it->get<bool>();
}

Command::Command(std::string name, CommandThread thread, BoundHandler run)
    : name_(std::move(name)), thread_(thread) {
  // The argument object is ignored, so this binding cannot refuse, and arguments_ stays empty.
  bind_ = [run = std::move(run)](const Json&) -> std::expected<BoundHandler, Refusal> {
    return run;
  };
}

CommandRegistry::CommandRegistry(std::vector<Command> commands) : commands_(std::move(commands)) {}

// Exact, case-sensitive match on the first row with that name; a second row with the same name
// would never be reached. The pointer refers into commands_.
const Command* CommandRegistry::find(std::string_view name) const {
  auto it = std::ranges::find(commands_, name, &Command::name);
  return it == commands_.end() ? nullptr : &*it;
}

std::expected<AcceptedCall, Refusal> CommandRegistry::accept(std::string_view name,
                                                             const Json& args) const {
  const Command* command = find(name);
  if (command == nullptr) return std::unexpected(Refusal{"unknown command " + json_quoted(name)});
  if (!args.is_object()) {
    return std::unexpected(
        Refusal{"the arguments of " + json_quoted(name) + " must be a JSON object"});
  }
  auto handler = command->bind(args);
  if (!handler) return std::unexpected(std::move(handler.error()));
  return AcceptedCall{command, std::move(*handler)};
}

Result<Json> AcceptedCall::run(const AppEnv& env) const {
  try {
    return handler(env);
  } catch (const std::exception& error) {
    return std::unexpected(io_error(error.what()));
  } catch (...) {
    // A thrown value outside std::exception carries no text to pass on.
    return std::unexpected(io_error("unknown exception"));
  }
}

// The row's thread is not consulted here, so even a background command holds up the caller until
// it ends.
std::expected<Result<Json>, Refusal> CommandRegistry::dispatch(const AppEnv& env,
                                                               std::string_view name,
                                                               const Json& args) const {
  auto call = accept(name, args);
  if (!call) return std::unexpected(std::move(call.error()));
  return call->run(env);
}

CommandRegistry build_command_registry() {
  const std::vector<Flag<install::PrepareConsent>> consents = {
      {"allowModified", &install::PrepareConsent::allow_modified},
      {"allowDowngrade", &install::PrepareConsent::allow_downgrade},
  };
  // The typed vector lets the compiler deduce the argument struct; the handler parameter takes no
  // part in deduction, and a braced list written in the row would give it nothing to deduce from.
  const std::vector<Flag<ContentInstallConsent>> content_consent = {
      {"allowModified", &ContentInstallConsent::allow_modified},
  };
  // Registration order.
  return CommandRegistry({
      {"get_status", CommandThread::ui, get_status},
      {"prepare_plugin", CommandThread::ui, consents, prepare_plugin},
      {"check_plugin_content_update", CommandThread::background, check_plugin_content_update},
      {"retry_plugin_content_update", CommandThread::background, retry_plugin_content_update},
      {"install_plugin_content_update", CommandThread::background, content_consent,
       install_plugin_content_update},
      {"sync_bundle_after_update", CommandThread::ui, sync_bundle_after_update},
      {"remove_prepared_files", CommandThread::ui, remove_prepared_files},
      {"open_in_codex", CommandThread::ui, open_in_codex},
      {"get_claude_status", CommandThread::ui, get_claude_status},
      {"prepare_claude_folder", CommandThread::ui, consents, prepare_claude_folder},
      {"open_in_claude", CommandThread::ui, open_in_claude},
      {"remove_claude_folder", CommandThread::ui, remove_claude_folder},
      {"open_logs", CommandThread::ui, open_logs},
  });
}

}  // namespace kovrix::app
