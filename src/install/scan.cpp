#include "install/scan.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/encoding.hpp"
#include "base/hash_lane.hpp"
#include "base/semver.hpp"
#include "fs/gate.hpp"
#include "fs/safe_paths.hpp"
#include "fs/walk.hpp"
#include "install/removal_folder.hpp"

namespace kovrix::install {

PluginStatus bundle_status(const OperationContext& ctx) {
  const auto& metadata = ctx.bundle.metadata;
  PluginStatus status;
  status.app_version = ctx.installer_version;
  status.embedded_plugin_version = metadata.plugin_version;
  status.bundle_origin = ctx.bundle.origin;
  status.source_commit = metadata.source.commit;
  status.plugin_bundle_sha256 = metadata.plugin_bundle_sha256;
  status.marketplace_path = ctx.target.entry_file;
  status.phase = InstallPhase::not_prepared;
  return status;
}

namespace {

using BundlePaths = std::unordered_set<std::string_view>;

Result<FileReport> classify(const fs::Root& root, const bundle::BundleFile& file,
                            const bundle::BundleFile* recorded) {
  FileReport report{file.path, FileCondition::missing, file.sha256, std::nullopt};
  if (auto joined = fs::resolve_relative_path(root.path(), file.path); !joined)
    return std::unexpected(joined.error());
  // The hash opens only a regular file; what stands there instead is looked at on failure.
  auto digest = root.hash(file.path);
  if (!digest) {
    auto status = root.status(file.path);
    // A link or a file at a folder on the way puts the file out of reach, as a link at the
    // file itself does.
    if (!status && fs::kUnsafeParent.is(status.error())) {
      report.condition = FileCondition::unsafe;
      return report;
    }
    if (!status) return std::unexpected(status.error());
    if (!*status) return report;
    if (!(*status)->regular) {
      report.condition = FileCondition::unsafe;
      return report;
    }
    return std::unexpected(digest.error());
  }
  if (digest->sha256 == file.sha256)
    report.condition = FileCondition::unchanged;
  else if (recorded && recorded->sha256 == digest->sha256)
    report.condition = FileCondition::outdated;
  else
    report.condition = FileCondition::modified;
  report.actual_sha256 = std::move(digest->sha256);
  return report;
}

InstallerError walk_error(const InstallerError& error) {
  InstallerError walk = kWalkError(error.message);
  walk.details = error.details;
  return walk;
}

bool state_matches_bundle(const InstalledState& state, const bundle::BundleMetadata& metadata) {
  return state.plugin_bundle_sha256 == metadata.plugin_bundle_sha256 &&
         state.managed_files == metadata.files;
}

// A version that can't be parsed on either side gives false, so no downgrade is reported on a
// guess. Installed 2.0.0 against offered 1.9.0 gives true.
bool installed_is_newer(const InstalledState& state, const bundle::BundleMetadata& metadata) {
  auto installed = parse_semver(state.plugin_version);
  auto offered = parse_semver(metadata.plugin_version);
  return installed && offered && compare_semver(*installed, *offered) > 0;
}

// Every bundle file's report in bundle order, each file read and hashed once, several at a
// time; the first error in the bundle's order ends the scan, as reading them one by one would.
Result<std::vector<FileReport>> classify_files(const fs::Root& root,
                                               const bundle::BundleMetadata& metadata,
                                               const std::optional<InstalledState>& installed) {
  // An ordered map: the state's paths come from a file on disk, and no choice of them may make
  // the look-ups slow.
  std::map<std::string_view, const bundle::BundleFile*> recorded;
  if (installed)
    for (const auto& file : installed->managed_files) recorded.emplace(file.path, &file);
  std::vector<std::optional<Result<FileReport>>> reports(metadata.files.size());
  run_on_lanes(metadata.files.size(), [&](std::size_t index) {
    const auto& file = metadata.files[index];
    const auto found = recorded.find(file.path);
    reports[index] = classify(root, file, found == recorded.end() ? nullptr : found->second);
  });
  std::vector<FileReport> files;
  for (auto& outcome : reports) {
    if (!*outcome) return std::unexpected(outcome->error());
    files.push_back(std::move(**outcome));
  }
  return files;
}

// What the target holds that the bundle does not know, sorted. A name is known only when its
// text is exactly the bundle's path; a folder the user cannot list is an unknown entry itself,
// since neither prepare nor remove needs what it holds.
Result<std::vector<std::string>> unknown_files(const fs::Root& root,
                                               const bundle::BundleMetadata& metadata) {
  BundlePaths known;
  for (const auto& file : metadata.files) known.insert(file.path);
  std::vector<std::string> unknown;
  auto walked = fs::walk_tree(root, kServiceFolderName, [&](fs::WalkedEntry entry) {
    if (!entry.exact || !known.contains(entry.path)) unknown.push_back(std::move(entry.path));
  });
  if (!walked) return std::unexpected(walk_error(walked.error()));
  // Files a recovered removal could not put back are the user's to look at.
  auto kept = kept_removal_files(root);
  if (!kept) return std::unexpected(walk_error(kept.error()));
  unknown.insert(unknown.end(), kept->begin(), kept->end());
  std::stable_sort(unknown.begin(), unknown.end());
  return unknown;
}

// The flags and the phase, from the files' conditions and the state manifests.
void judge(const OperationContext& ctx, TargetScan& scan) {
  const auto& metadata = ctx.bundle.metadata;
  auto& status = scan.status;
  bool all_unchanged = true, any_damaged = false, any_present = false;
  for (const FileReport& report : status.files) {
    all_unchanged = all_unchanged && report.condition == FileCondition::unchanged;
    any_damaged = any_damaged || report.condition == FileCondition::modified ||
                  report.condition == FileCondition::unsafe;
    any_present = any_present || report.condition != FileCondition::missing;
  }
  const auto& installed = scan.installed_state;
  const bool present = installed.has_value();
  const bool consistent = scan.managed_consistent;
  const bool matches = present && state_matches_bundle(*installed, metadata);
  const bool version_matches = ctx.target.kind == TargetKind::claude ||
                               (present && installed->plugin_version == metadata.plugin_version);
  const bool downgrade = present && installed_is_newer(*installed, metadata);

  status.installed_plugin_version =
      present ? std::optional<std::string>(installed->plugin_version) : std::nullopt;
  status.can_open_codex = all_unchanged && consistent && matches && version_matches;
  status.needs_repair = any_damaged || (present && !consistent);
  status.update_required = present && (!matches || (!version_matches && !downgrade));
  status.downgrade_detected = downgrade;
  if (any_damaged)
    status.phase = InstallPhase::modified_files;
  else if (present && !consistent)
    status.phase = InstallPhase::incomplete_state;
  else if (status.can_open_codex)
    status.phase = InstallPhase::installed_bundle;
  else if (present || any_present)
    status.phase = InstallPhase::incomplete_state;
  else
    status.phase = InstallPhase::not_prepared;
}

}  // namespace

Result<TargetScan> scan_target(const OperationContext& ctx, const fs::Root& root) {
  const auto& metadata = ctx.bundle.metadata;
  TargetScan scan;
  auto state = read_installed_state(root, kInstalledStateRel, ctx.target.path_rule);
  if (!state) return std::unexpected(state.error());
  scan.installed_state = std::move(*state);
  if (scan.installed_state)
    scan.managed_consistent =
        read_managed_files(root, kManagedFilesRel, *scan.installed_state).has_value();

  scan.status = bundle_status(ctx);
  auto files = classify_files(root, metadata, scan.installed_state);
  if (!files) return std::unexpected(files.error());
  scan.status.files = std::move(*files);
  auto unknown = unknown_files(root, metadata);
  if (!unknown) return std::unexpected(unknown.error());
  scan.status.unknown_files = std::move(*unknown);
  judge(ctx, scan);
  return scan;
}

}  // namespace kovrix::install
