#include "app/context.hpp"

#include "config.hpp"

namespace kovrix::app {
namespace {

// Each resource is looked up in the resource folder as the environment gives it now.
bundle::ResourceResolver resources(const AppEnv& env) {
  return [&env](std::string_view name) -> std::expected<std::filesystem::path, std::string> {
    auto folder = env.resource_folder();
    if (!folder) return std::unexpected(folder.error());
    return *folder / name;
  };
}

// The bundle the targets receive. The content cache's verified release replaces the shipped
// bundle here once the cache chooses it.
Result<bundle::VerifiedBundle> active_bundle(const AppEnv& env) {
  return bundle::locate_shipped_bundle(resources(env));
}

}  // namespace

Result<install::OperationContext> resolve_codex_context(const AppEnv& env) {
  auto app_data = resolve_app_data_folder(env);
  if (!app_data) return std::unexpected(app_data.error());
  auto active = active_bundle(env);
  if (!active) return std::unexpected(active.error());
  return install::OperationContext{install::codex_target(*app_data), std::move(*active),
                                   config::kVersion};
}

Result<ClaudeContext> resolve_claude_context(const AppEnv& env) {
  if (auto app_data = resolve_app_data_folder(env); !app_data)
    return std::unexpected(app_data.error());
  auto active = active_bundle(env);
  if (!active) return std::unexpected(active.error());
  std::string project_commit = active->metadata.claude_project.commit;
  auto home = resolve_home_folder(env);
  if (!home) return std::unexpected(home.error());
  auto project = bundle::derive_claude_project_bundle(*active);
  if (!project) return std::unexpected(project.error());
  return ClaudeContext{install::OperationContext{install::claude_target(*home), std::move(*project),
                                                 config::kVersion},
                       std::move(project_commit)};
}

}  // namespace kovrix::app
