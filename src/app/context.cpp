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
  auto shipped = shipped_bundle(env);
  if (!shipped) return std::unexpected(shipped.error());
  return choose_active_bundle(*settings, std::move(*shipped));
}

install::OperationContext codex_context(const std::filesystem::path& app_data,
                                        bundle::VerifiedBundle bundle) {
  return {install::codex_target(app_data), std::move(bundle), config::kVersion};
}

}  // namespace

Result<bundle::VerifiedBundle> shipped_bundle(const AppEnv& env) {
  return bundle::locate_shipped_bundle(resources(env));
}

Result<install::OperationContext> codex_context_with(const AppEnv& env,
                                                     bundle::VerifiedBundle bundle) {
  auto app_data = resolve_app_data_folder(env);
  if (!app_data) return std::unexpected(app_data.error());
  return codex_context(*app_data, std::move(bundle));
}

Result<ClaudeContext> claude_context_with(const AppEnv& env, const bundle::VerifiedBundle& bundle) {
  auto home = resolve_home_folder(env);
  if (!home) return std::unexpected(home.error());
  auto project = bundle::derive_claude_project_bundle(bundle);
  if (!project) return std::unexpected(project.error());
  return ClaudeContext{install::OperationContext{install::claude_target(*home), std::move(*project),
                                                 config::kVersion},
                       bundle.metadata.claude_project.commit};
}

Result<install::OperationContext> resolve_codex_context(const AppEnv& env) {
  auto app_data = resolve_app_data_folder(env);
  if (!app_data) return std::unexpected(app_data.error());
  auto active = active_bundle(env, *app_data);
  if (!active) return std::unexpected(active.error());
  return codex_context(*app_data, std::move(*active));
}

Result<ClaudeContext> resolve_claude_context(const AppEnv& env) {
  auto app_data = resolve_app_data_folder(env);
  if (!app_data) return std::unexpected(app_data.error());
  auto active = active_bundle(env, *app_data);
  if (!active) return std::unexpected(active.error());
  return claude_context_with(env, *active);
}

}  // namespace kovrix::app
