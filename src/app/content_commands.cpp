// The content-update commands: check the maker's feed, check again after moving a corrupt
// cache aside, install a release (download, verify, cache, activate, prepare, hand over), and
// bring installed targets along after the active bundle changed. Each step belongs to the
// layer below; these functions only order the steps and decide which errors end a command.
#include "app/commands.hpp"
#include "app/context.hpp"
#include "app/handoff.hpp"
#include "app/payloads.hpp"
#include "base/semver.hpp"
#include "content/archive.hpp"
#include "content/cache.hpp"
#include "content/content_errors.hpp"
#include "content/feed.hpp"
#include "content/release_manifest.hpp"
#include "content/settings.hpp"
#include "install/operation.hpp"
#include "install/prepare.hpp"

namespace kovrix::app {
namespace {

// The version a release is compared with: the installed plugin when it is newer than the
// active bundle, so that a target is never offered what it already has.
std::string local_plugin_version(const install::PluginStatus& status) {
  if (status.installed_plugin_version) {
    const auto embedded = parse_semver(status.embedded_plugin_version);
    const auto installed = parse_semver(*status.installed_plugin_version);
    if (embedded && installed && compare_semver(*installed, *embedded) > 0) {
      return installed->to_string();
    }
  }
  return status.embedded_plugin_version;
}

// Neither modified files nor a newer installed plugin: an update needs no consent.
bool wants_quiet_update(const install::PluginStatus& status) {
  return status.update_required && !status.needs_repair && !status.downgrade_detected;
}

// An update of the Claude folder reports its failure inside the answer instead of ending the
// command; nothing happens (and nothing is reported) for a folder that was never prepared.
void take_claude_outcome(std::optional<Result<install::OperationOutcome>> outcome,
                         std::optional<install::OperationOutcome>& operation,
                         std::optional<InstallerError>& error) {
  if (!outcome) return;
  if (*outcome) {
    operation = std::move(**outcome);
  } else {
    error = std::move(outcome->error());
  }
}

Result<Json> check_json(const content::ContentUpdateSettings& settings,
                        std::string_view local_version) {
  auto check = content::check_release(settings, local_version);
  if (!check) return std::unexpected(check.error());
  return to_json(*check);
}

// The bundle an install makes active: the cached release when it is exactly this one, else a
// fresh download, unless that would go back or sideways.
Result<bundle::VerifiedBundle> release_bundle(const content::ContentUpdateSettings& settings,
                                              const content::VerifiedRelease& verified,
                                              const SemVer& local, bool pointer_existed) {
  const content::PluginContentRelease& release = verified.release;
  const auto versions = content::release_versions(release);
  if (!versions) return std::unexpected(versions.error());
  const auto order = compare_semver(versions->plugin, local);
  if (order < 0) {
    return content::kRemoteOlder.fail();
  }
  if (compare_semver(versions->min_installer, settings.installer_version) > 0) {
    return content::kInstallerUpdateRequired.fail();
  }
  auto cached = content::find_cached_release(settings, release);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) return std::move(**cached);
  // A release equal to the local version is downloaded only while nothing is cached.
  if (order == 0 && pointer_existed) {
    return content::kRemoteNotNewer.fail();
  }
  return content::download_release_into_cache(settings, verified);
}

}  // namespace

Result<Json> check_plugin_content_update(const AppEnv& env) {
  auto setup = resolve_active_setup(env);
  if (!setup) return std::unexpected(setup.error());
  auto status = install::read_status_locked(codex_context(*setup));
  if (!status) return std::unexpected(status.error());
  return check_json(setup->settings, local_plugin_version(*status));
}

Result<Json> retry_plugin_content_update(const AppEnv& env) {
  auto setup = resolve_shipped_setup(env);
  if (!setup) return std::unexpected(setup.error());
  // After a corrupt cache the comparison is against the shipped bundle, so the release that
  // was lost is offered again even when the target already carries its version.
  std::optional<std::string> local_version;
  auto active = content::choose_active_bundle(setup->settings, setup->bundle);
  if (active) {
    setup->bundle = std::move(*active);
  } else {
    // Every refusal of the cached release shares this row's code.
    if (!content::kCacheVerificationFailed.is(active.error()))
      return std::unexpected(active.error());
    if (auto moved = content::invalidate_active_pointer(setup->settings); !moved) {
      return std::unexpected(moved.error());
    }
    local_version = setup->bundle.metadata.plugin_version;
  }
  auto status = install::read_status_locked(codex_context(*setup));
  if (!status) return std::unexpected(status.error());
  return check_json(setup->settings, local_version.value_or(local_plugin_version(*status)));
}

Result<Json> install_plugin_content_update(const AppEnv& env,
                                           const ContentInstallConsent& consent) {
  auto setup = resolve_active_setup(env);
  if (!setup) return std::unexpected(setup.error());
  const content::ContentUpdateSettings& settings = setup->settings;
  auto status = install::read_status_locked(codex_context(*setup));
  if (!status) return std::unexpected(status.error());
  auto pointer_existed = content::active_pointer_exists(settings);
  if (!pointer_existed) return std::unexpected(pointer_existed.error());
  const auto local = parse_semver(local_plugin_version(*status));
  if (!local) return content::kLocalVersionInvalid.fail();

  auto verified = content::fetch_release(settings);
  if (!verified) return std::unexpected(verified.error());
  auto active = release_bundle(settings, *verified, *local, *pointer_existed);
  if (!active) return std::unexpected(active.error());
  // From here on the release stays active whatever fails: the next context already uses it.
  const content::ReleaseSummary summary = content::summarize_release(verified->release);
  setup->bundle = std::move(*active);

  auto claude = claude_context(*setup);
  if (!claude) return std::unexpected(claude.error());
  const auto codex = codex_context(*setup);
  auto operation = install::prepare_target(codex, {consent.allow_modified, false});
  if (!operation) return std::unexpected(operation.error());

  ContentInstallResult result;
  result.release = summary;
  result.operation = std::move(*operation);
  take_claude_outcome(install::prepare_if_installed(claude->context), result.claude_operation,
                      result.claude_sync_error);
  auto link = build_codex_link(codex.target.entry_file);
  if (!link) return std::unexpected(link.error());
  // A failed hand-off is not an error of the install: the files are in place.
  result.codex_opened = open_with_system(env, *link).has_value();
  return to_json(result);
}

Result<Json> sync_bundle_after_update(const AppEnv& env) {
  auto setup = resolve_active_setup(env);
  if (!setup) return std::unexpected(setup.error());
  const auto codex = codex_context(*setup);
  auto status = install::read_status_locked(codex);
  if (!status) return std::unexpected(status.error());
  BundleSyncResult result;
  if (status->installed_plugin_version && wants_quiet_update(*status)) {
    auto outcome = install::prepare_target(codex, {});
    if (!outcome) return std::unexpected(outcome.error());
    result.marketplace = std::move(*outcome);
  }

  auto claude = claude_context(*setup);
  if (!claude) return std::unexpected(claude.error());
  // A Claude folder that was never prepared is not created by a status read.
  if (install::has_installed_state(claude->context.target)) {
    auto claude_status = install::read_status_locked(claude->context);
    if (!claude_status) return std::unexpected(claude_status.error());
    if (wants_quiet_update(*claude_status)) {
      take_claude_outcome(install::prepare_if_installed(claude->context), result.claude,
                          result.claude_sync_error);
    }
  }
  return to_json(result);
}

}  // namespace kovrix::app
