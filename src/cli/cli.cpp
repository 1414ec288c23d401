/*
 * Turns the process's arguments into one action and one exit code. The first word picks the
 * branch: invoke goes through the command registry, self-update has its own handler, and help,
 * version and refusals are answered here. Payloads go to stdout while refusals and command errors
 * go to stderr, so a script can read stdout without filtering it.
 */
#include "cli/cli.hpp"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/app_env.hpp"
#include "app/registry.hpp"
#include "base/json.hpp"
#include "cli/self_update.hpp"
#include "config.hpp"

namespace kovrix::cli {
namespace {

void write_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

int refuse(std::string_view reason) {
  write_line(stderr, reason);
  return kExitRefused;
}

std::string help_text(const app::CommandRegistry& registry) {
  std::string text = std::string(config::kProductName) + " " + config::kVersion + "\n\n";
  text += "usage: " + std::string(config::kExecutableName) + " invoke NAME [ARGS]\n";
  text += "       " + std::string(config::kExecutableName) + " self-update check|install\n";
  text += "       " + std::string(config::kExecutableName) + " --version | --help\n\n";
  text += "ARGS is a JSON object of boolean arguments (default {}).\n\ncommands:\n";
  for (const auto& command : registry.commands()) {
    text += "  " + command.name();
    for (const auto& key : command.arguments()) text += " " + key;
    text += "\n";
  }
  return text;
}

int invoke(const app::CommandRegistry& registry, std::span<char* const> rest) {
  if (rest.empty() || rest.size() > 2) return refuse("usage: invoke NAME [ARGS]");
  Json args = Json::object();
  if (rest.size() == 2) {
    auto parsed = parse_json(rest[1]);
    if (!parsed) return refuse("invalid ARGS: " + parsed.error().message);
    args = std::move(*parsed);
  }
  // The answer has two layers. The outer result fails when the registry refuses the call, which
  // gives exit 2; the inner one fails when the command itself reports an error, which gives exit
  // 1. Hence the two dereferences to reach the payload.
  auto answer = registry.dispatch(app::production_app_env(), rest[0], args);
  if (!answer) return refuse(answer.error().reason);
  if (!answer->has_value()) {
    write_line(stderr, to_compact_json(to_json(answer->error())));
    return kExitCommandError;
  }
  write_line(stdout, to_compact_json(**answer));
  return kExitOk;
}

}  // namespace

int run(int argc, char** argv) {
  std::span<char* const> words(argv + 1, argc > 1 ? argc - 1 : 0);
  auto registry = app::build_command_registry();
  // Starting the program with no words counts as --help and exits 0.
  std::string_view first = words.empty() ? "--help" : words[0];
  if (first == "invoke") return invoke(registry, words.subspan(1));
  if (first == "self-update") return self_update(words.subspan(1));
  // Only the two branches above take further words, so "--version x" is refused here instead of
  // printing the version.
  if (words.size() > 1) return refuse("unknown command line; see --help");
  if (first == "--version") {
    write_line(stdout, config::kVersion);
    return kExitOk;
  }
  if (first == "--help" || first == "-h") {
    std::fputs(help_text(registry).c_str(), stdout);
    return kExitOk;
  }
  return refuse("unknown command line; see --help");
}

}  // namespace kovrix::cli
