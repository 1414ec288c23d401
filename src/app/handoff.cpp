// The deep links, and the commands open_in_codex, open_in_claude and open_logs.
#include "app/handoff.hpp"

#include <optional>

#include "app/app_errors.hpp"
#include "app/commands.hpp"
#include "app/context.hpp"
#include "base/encoding.hpp"
#include "bundle/service_paths.hpp"
#include "fs/gate.hpp"
#include "install/operation.hpp"
#include "install/operation_lock.hpp"

namespace kovrix::app {
namespace {

constexpr std::string_view kCodexBase = "codex://plugins/kovrix";
constexpr std::string_view kClaudeBase = "claude://cowork/new";

// The printable ASCII characters that a query value escapes.
constexpr std::string_view kEscapedPunctuation = " \"#%&+/:;<=>?@[\\]^`{|}";

// Compares plain ASCII ranges, so the answer does not depend on the locale and a negative char is
// simply no letter.
bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The fixed base as a URI to which a query is added: a valid scheme, "://", and neither a
// query nor a fragment of its own. Answers the parser's complaint, if any.
std::optional<std::string> base_uri_problem(std::string_view base) {
  const auto colon = base.find("://");
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(base[0]))
    return "the URI has no scheme";
  // Digits, "+", "-" and "." are allowed only after the first character, which the check above has
  // already required to be a letter.
  for (char c : base.substr(0, colon))
    if (!is_ascii_letter(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return "invalid character in the scheme";
  // build_link adds its own "?". After an existing "?" the path would join the old query, and
  // after a "#" it would become part of the fragment.
  if (base.find_first_of("?#") != std::string_view::npos)
    return "the base URI already has a query or a fragment";
  return std::nullopt;
}

struct LinkRules {
  std::string_view base;
  ErrorRow not_absolute;
  ErrorRow invalid;
};

constexpr LinkRules kCodexRules{kCodexBase, kMarketplacePathNotAbsolute, kInvalidCodexUri};
constexpr LinkRules kClaudeRules{kClaudeBase, kClaudeFolderNotAbsolute, kInvalidClaudeUri};

// The first query parameter is named by `query_head` ("marketplacePath=" or "folder="), and
// carries the path; `query_tail` follows it already encoded.
Result<std::string> build_link(const LinkRules& rules, const std::filesystem::path& path,
                               std::string_view query_head, std::string_view query_tail) {
  const std::string text = path_text(path);
  if (!is_absolute_link_path(text)) return rules.not_absolute.fail();
  if (auto problem = base_uri_problem(rules.base)) return rules.invalid.fail(*problem);
  return std::string(rules.base) + "?" + std::string(query_head) + encode_query_value(text) +
         std::string(query_tail);
}

// Reads the target's status under its lock (finishing or undoing an interrupted change), then
// opens the link if the files are ready. The lock is released before the link is opened.
Result<Json> hand_over(const AppEnv& env, const install::OperationContext& ctx,
                       const ErrorRow& not_ready, const Result<std::string>& link,
                       const ErrorRow& unavailable) {
  auto status = install::read_status_locked(ctx);
  if (!status) return std::unexpected(status.error());
  if (!status->can_open_codex) return not_ready.fail();
  if (!link) return std::unexpected(link.error());
  if (auto opened = open_with_system(env, *link); !opened) return unavailable.fail(opened.error());
  return Json(*link);
}

}  // namespace

std::string encode_query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Plain char may be signed. Without the cast a byte such as 0xD0 could be negative, and the
    // shift below would give an index outside the hex table.
    const auto byte = static_cast<unsigned char>(c);
    // The range tests catch control bytes, DEL and every byte of a multi-byte UTF-8 character; the
    // table is needed only for printable ASCII.
    const bool escaped =
        byte < 0x20 || byte >= 0x7F || kEscapedPunctuation.find(c) != std::string_view::npos;
    if (!escaped) {
      out += c;
      continue;
    }
    // The high half comes first: a space, 0x20, becomes "%20", and "/home/a b" becomes
    // "%2Fhome%2Fa%20b". An escaped byte takes three characters, so the text may outgrow the
    // reserved size.
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

bool is_absolute_link_path(std::string_view text) {
  if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' &&
      (text[2] == '\\' || text[2] == '/'))
    return true;
  // Any other root name before a colon ("1:", "C:" alone) is no drive, though the Windows
  // library would take "1:\\" for one.
  if (text.size() >= 2 && text[1] == ':') return false;
  return path_from_text(text).is_absolute();
}

Result<std::string> build_codex_link(const std::filesystem::path& marketplace_file) {
  return build_link(kCodexRules, marketplace_file, "marketplacePath=", "");
}

Result<std::string> build_claude_link(const std::filesystem::path& folder,
                                      std::string_view prompt) {
  // The prompt has to be encoded here because build_link appends the tail unchanged; a raw "&" in
  // it would start another parameter.
  return build_link(kClaudeRules, folder, "folder=", "&q=" + encode_query_value(prompt));
}

SystemResult<void> open_with_system(const AppEnv& env, const std::string& uri) {
  return env.open_uri(uri);
}

Result<Json> open_in_codex(const AppEnv& env) {
  auto ctx = resolve_codex_context(env);
  if (!ctx) return std::unexpected(ctx.error());
  return hand_over(env, *ctx, kPluginNotReady, build_codex_link(ctx->target.entry_file),
                   kCodexHandlerUnavailable);
}

Result<Json> open_in_claude(const AppEnv& env) {
  auto claude = resolve_claude_context(env);
  if (!claude) return std::unexpected(claude.error());
  const auto& ctx = claude->context;
  return hand_over(env, ctx, kClaudeFolderNotReady,
                   build_claude_link(ctx.target.root, kClaudePrompt), kClaudeHandlerUnavailable);
}

Result<Json> open_logs(const AppEnv& env) {
  auto ctx = resolve_codex_context(env);
  if (!ctx) return std::unexpected(ctx.error());
  auto root = fs::Root::open_target(ctx->target.root);
  if (!root) return std::unexpected(root.error());
  if (auto made = root->ensure_directory(kLogFolderRel); !made)
    return std::unexpected(made.error());
  const auto folder = ctx->target.root / path_from_text(kLogFolderRel);
  if (auto opened = env.open_folder(folder); !opened) return kLogsOpenFailed.fail(opened.error());
  return Json(path_text(folder));
}

}  // namespace kovrix::app
