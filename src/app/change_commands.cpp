// prepare_plugin, prepare_claude_folder, remove_prepared_files and remove_claude_folder: each
// resolves its target's context and hands it to the operation that owns the change.
#include "app/commands.hpp"
#include "app/context.hpp"
#include "app/payloads.hpp"
#include "install/prepare.hpp"
#include "install/remove.hpp"

namespace kovrix::app {
namespace {

// An error of the operation keeps its code and message; only a finished outcome is turned into
// JSON.
Result<Json> outcome_json(Result<install::OperationOutcome> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return to_json(*outcome);
}

}  // namespace

Result<Json> prepare_plugin(const AppEnv& env, const install::PrepareConsent& consent) {
  auto ctx = resolve_codex_context(env);
  // The context is complete before the operation starts, so a failure in the folders, settings or
  // bundle ends the command before prepare_target is called.
  if (!ctx) return std::unexpected(ctx.error());
  return outcome_json(install::prepare_target(*ctx, consent));
}

Result<Json> prepare_claude_folder(const AppEnv& env, const install::PrepareConsent& consent) {
  auto claude = resolve_claude_context(env);
  if (!claude) return std::unexpected(claude.error());
  return outcome_json(install::prepare_target(claude->context, consent));
}

Result<Json> remove_prepared_files(const AppEnv& env) {
  auto ctx = resolve_codex_context(env);
  // Removal resolves the active bundle too, so an error in choosing that bundle also stops a
  // removal.
  if (!ctx) return std::unexpected(ctx.error());
  return outcome_json(install::remove_target(*ctx));
}

Result<Json> remove_claude_folder(const AppEnv& env) {
  auto claude = resolve_claude_context(env);
  // A failed home folder lookup ends the command here, while the Codex commands above go on
  // without a home folder.
  if (!claude) return std::unexpected(claude.error());
  return outcome_json(install::remove_target(claude->context));
}

}  // namespace kovrix::app
