#include "app/context.hpp"

#include "config.hpp"
#include "content/cache.hpp"
#include "content/settings.hpp"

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

// The bundle the targets receive: the content cache's verified release, or the shipped bundle
// when no release is cached or the shipped one is newer.
Result<bundle::VerifiedBundle> active_bundle(const AppEnv& env,
                                             const std::filesystem::path& app_data) {
  auto settings = build_content_settings(app_data);
  if (!settings) return std::unexpected(settings.error());
  auto shipped = bundle::locate_shipped_bundle(resources(env));
  if (!shipped) return std::unexpected(shipped.error());
  return choose_active_bundle(*settings, std::move(*shipped));
}

}  // namespace

Result<install::OperationContext> resolve_codex_context(const AppEnv& env) {
  auto app_data = resolve_app_data_folder(env);
  if (!app_data) return std::unexpected(app_data.error());
  auto active = active_bundle(env, *app_data);
  if (!active) return std::unexpected(active.error());
  return install::OperationContext{install::codex_target(*app_data), std::move(*active),
                                   config::kVersion};
}

Result<ClaudeContext> resolve_claude_context(const AppEnv& env) {
  auto app_data = resolve_app_data_folder(env);
  if (!app_data) return std::unexpected(app_data.error());
  auto active = active_bundle(env, *app_data);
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
