// The table of native commands both front ends serve, and the rules for accepting a call.
//
// A call names a command and carries a JSON object of arguments. It is refused, before any
// command runs and without changing anything, when the name is not in the table, when the
// arguments are not an object, or when one of the command's argument keys is missing or not
// a boolean. Keys a command does not take are ignored. A refusal is not an InstallerError:
// the command never ran, and each front end reports it its own way (the CLI with exit status
// 2, the window's bridge with a plain-text rejection).
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_env.hpp"
#include "base/json.hpp"

namespace kovrix::app {

// UI commands run one at a time on the thread that delivers the calls; background commands
// run on the shell's task pool and may overlap with anything.
enum class CommandThread { ui, background };

// The boolean arguments of an accepted call, by key.
class CommandArgs {
 public:
  CommandArgs() = default;
  explicit CommandArgs(std::map<std::string, bool, std::less<>> values)
      : values_(std::move(values)) {}
  // Acceptance guarantees every declared key is present; an undeclared key reads as false.
  bool flag(std::string_view key) const;

 private:
  std::map<std::string, bool, std::less<>> values_;
};

// A command's answer is a payload (an object, or a string for the opener commands).
using CommandHandler = std::function<Result<Json>(const AppEnv&, const CommandArgs&)>;

struct Command {
  std::string name;
  std::vector<std::string> arguments;  // boolean argument keys, all required
  CommandThread thread = CommandThread::ui;
  CommandHandler run;
};

// Why a call was refused, as one line of text.
struct Refusal {
  std::string reason;
};

// A call that passed the checks; it refers to the registry that accepted it.
struct AcceptedCall {
  const Command* command = nullptr;
  CommandArgs args;

  Result<Json> run(const AppEnv& env) const { return command->run(env, args); }
};

class CommandRegistry {
 public:
  // Rows in registration order; names must be unique.
  explicit CommandRegistry(std::vector<Command> commands);

  const std::vector<Command>& commands() const { return commands_; }
  const Command* find(std::string_view name) const;

  // Checks the name and the arguments; nothing runs.
  std::expected<AcceptedCall, Refusal> accept(std::string_view name, const Json& args) const;
  // accept, then run on the calling thread.
  std::expected<Result<Json>, Refusal> dispatch(const AppEnv& env, std::string_view name,
                                                const Json& args) const;

 private:
  std::vector<Command> commands_;
};

// The installer's commands, in registration order.
CommandRegistry build_command_registry();

}  // namespace kovrix::app
