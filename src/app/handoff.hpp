// Handing over to the outside applications. The installer never configures Codex or Claude
// itself: once a target's files are ready it opens a deep link with the application
// registered for the link's scheme, and the user confirms there.
//
//   codex://plugins/kovrix?marketplacePath=<absolute path of marketplace.json>
//   claude://cowork/new?folder=<absolute path of the Kovrix folder>&q=<prompt>
//
// A query value is the path as UTF-8 text (invalid bytes replaced by U+FFFD) with every
// control byte, every byte of 0x80 and above and the characters space " # % & + / : ; < = > ?
// @ [ \ ] ^ ` { | } written as %XX in upper-case hex; everything else stays as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_env.hpp"
#include "base/error.hpp"

namespace kovrix::app {

inline constexpr std::string_view kClaudePrompt =
    "Прочитай файл CLAUDE.md в этой папке и помоги мне начать работу с Kovrix.";

// The query-value encoding above.
std::string encode_query_value(std::string_view text);

// Absolute by the drive rule ("C:\", "c:/") or by this system's own path rules.
bool is_absolute_link_path(std::string_view text);

// Errors: "marketplace_path_not_absolute", "invalid_codex_uri".
Result<std::string> build_codex_link(const std::filesystem::path& marketplace_file);
// Errors: "claude_folder_not_absolute", "invalid_claude_uri".
Result<std::string> build_claude_link(const std::filesystem::path& folder, std::string_view prompt);

// Hands the URI to the application registered for its scheme, without waiting for it; a
// failure is the system's own text.
SystemResult<void> open_with_system(const AppEnv& env, const std::string& uri);

}  // namespace kovrix::app
