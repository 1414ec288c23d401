// The table of native commands both front ends serve, and the rules for accepting a call.
//
// A call names a command and carries a JSON object of arguments. It is refused, before any
// command runs and without changing anything, when the name is not in the table, when the
// arguments are not an object, or when one of the command's argument keys is missing or not
// a boolean. Keys a command does not take are ignored. A refusal is not an InstallerError:
// the command never ran, and each front end reports it its own way (the CLI with exit status
// 2, the window's bridge with a plain-text rejection).
//
// A command's boolean arguments fill a struct of its own, declared in its row key by key; the
// handler receives that struct and nothing else, so it cannot read a key the row never declared.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_env.hpp"
#include "base/json.hpp"

namespace kovrix::app {

// UI commands run one at a time on the thread that delivers the calls; background commands
// run on the shell's task pool and may overlap with anything.
enum class CommandThread { ui, background };

// Why a call was refused, as one line of text.
struct Refusal {
  std::string reason;
};

// One boolean argument: the key the call carries and the member of the argument struct it fills.
template <class Args>
struct Flag {
  std::string key;
  bool Args::*member;
};

// A command's handler with the call's arguments already bound. A command's answer is a payload
// (an object, or a string for the opener commands).
using BoundHandler = std::function<Result<Json>(const AppEnv&)>;

// The value of the boolean argument `key` of the command `command`, from an argument object.
std::expected<bool, Refusal> read_flag(std::string_view command, const Json& args,
                                       std::string_view key);

class Command {
 public:
  // A command that takes no arguments.
  Command(std::string name, CommandThread thread, BoundHandler run);

  // A command whose boolean arguments, all required, fill the Args its handler takes.
  template <class Args>
  Command(std::string name, CommandThread thread, std::vector<Flag<Args>> flags,
          std::type_identity_t<std::function<Result<Json>(const AppEnv&, const Args&)>> run)
      : name_(std::move(name)), thread_(thread) {
    for (const auto& flag : flags) arguments_.push_back(flag.key);
    bind_ = [name = name_, flags = std::move(flags),
             run = std::move(run)](const Json& args) -> std::expected<BoundHandler, Refusal> {
      Args values{};
      for (const auto& flag : flags) {
        auto value = read_flag(name, args, flag.key);
        if (!value) return std::unexpected(std::move(value.error()));
        values.*flag.member = *value;
      }
      return [run, values](const AppEnv& env) { return run(env, values); };
    };
  }

  const std::string& name() const { return name_; }
  CommandThread thread() const { return thread_; }
  // The boolean argument keys, in the row's order.
  const std::vector<std::string>& arguments() const { return arguments_; }

  // Reads an argument object into the command's own arguments; nothing runs.
  std::expected<BoundHandler, Refusal> bind(const Json& args) const { return bind_(args); }

 private:
  std::string name_;
  CommandThread thread_;
  std::vector<std::string> arguments_;
  std::function<std::expected<BoundHandler, Refusal>(const Json& args)> bind_;
};

// A call that passed the checks; it refers to the registry that accepted it.
struct AcceptedCall {
  const Command* command = nullptr;
  BoundHandler handler;

  // An exception the handler lets out (an allocation that failed on a hostile file, say)
  // becomes its answer, "io_error" with the exception's text, instead of ending the process.
  Result<Json> run(const AppEnv& env) const;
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
