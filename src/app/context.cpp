/*
 * Builds what a command works on, in stages: folders and settings, a proved shipped bundle, the
 * active bundle, then a context per target. Each stage returns the first error it meets, except
 * that a failed home lookup is carried along until the Claude context needs it.
 */
#include "app/context.hpp"

#include "base/encoding.hpp"
#include "config.hpp"
#include "content/cache.hpp"

namespace kovrix::app {
namespace {

// Each resource is looked up in the resource folder as the environment gives it now.
bundle::ResourceResolver resources(const AppEnv& env) {
  // Holds env by reference, so the resolver must not outlive it; here it is used up within one
  // call.
  return [&env](std::string_view name) -> std::expected<std::filesystem::path, std::string> {
    auto folder = env.resource_folder();
    if (!folder) return std::unexpected(folder.error());
    return *folder / path_from_text(name);
  };
}

}  // namespace

Result<ActiveSetup> resolve_shipped_setup(const AppEnv& env) {
  auto app_data = resolve_app_data_folder(env);
  if (!app_data) return std::unexpected(app_data.error());
  auto settings = content::build_content_settings(*app_data);
  if (!settings) return std::unexpected(settings.error());
  auto shipped = bundle::locate_shipped_bundle(resources(env));
  if (!shipped) return std::unexpected(shipped.error());
  // The settings are built before app_data is moved from. The home result is stored unchecked, so
  // Codex commands still work without a home folder.
  return ActiveSetup{std::move(*app_data), resolve_home_folder(env), std::move(*settings),
                     std::move(*shipped)};
}

Result<ActiveSetup> resolve_active_setup(const AppEnv& env) {
  auto setup = resolve_shipped_setup(env);
  if (!setup) return setup;
  // The shipped bundle is given away here because an error drops the whole set-up; a caller that
  // must fall back to it has to pass a copy.
  auto active = content::choose_active_bundle(setup->settings, std::move(setup->bundle));
  if (!active) return std::unexpected(active.error());
  setup->bundle = std::move(*active);
  return setup;
}

install::OperationContext codex_context(const ActiveSetup& setup) {
  return {install::codex_target(setup.app_data), setup.bundle, config::kVersion};
}

Result<ClaudeContext> claude_context(const ActiveSetup& setup) {
  // The deferred home error surfaces here, before any work on the bundle.
  if (!setup.home) return std::unexpected(setup.home.error());
  auto project = bundle::derive_claude_project_bundle(setup.bundle);
  if (!project) return std::unexpected(project.error());
  // The commit is read from the full bundle's metadata, not from the derived project.
  return ClaudeContext{install::OperationContext{install::claude_target(*setup.home),
                                                 std::move(*project), config::kVersion},
                       setup.bundle.metadata.claude_project.commit};
}

Result<install::OperationContext> resolve_codex_context(const AppEnv& env) {
  auto setup = resolve_active_setup(env);
  if (!setup) return std::unexpected(setup.error());
  return codex_context(*setup);
}

Result<ClaudeContext> resolve_claude_context(const AppEnv& env) {
  auto setup = resolve_active_setup(env);
  if (!setup) return std::unexpected(setup.error());
  return claude_context(*setup);
}

}  // namespace kovrix::app
