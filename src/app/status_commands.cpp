// get_status and get_claude_status: the status of each target, read under its lock after
// recovery (a missing Claude folder is answered without creating it).
#include "app/commands.hpp"
#include "app/context.hpp"
#include "app/payloads.hpp"
#include "bundle/bundle.hpp"
#include "install/operation.hpp"
#include "install/scan.hpp"

namespace kovrix::app {

Result<Json> get_status(const AppEnv& env) {
  auto ctx = resolve_codex_context(env);
  if (!ctx) return std::unexpected(ctx.error());
  auto status = install::read_status_locked(*ctx);
  if (!status) return std::unexpected(status.error());
  return to_json(*status);
}

Result<Json> get_claude_status(const AppEnv& env) {
  auto claude = resolve_claude_context(env);
  if (!claude) return std::unexpected(claude.error());
  auto status = install::read_target_status(claude->context);
  if (!status) return std::unexpected(status.error());
  return to_json(ClaudeFolderStatus{std::move(*status), claude->context.target.root,
                                    std::move(claude->project_commit), bundle::mcp_endpoint_url()});
}

}  // namespace kovrix::app
