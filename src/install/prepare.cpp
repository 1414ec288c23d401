#include "install/prepare.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/hash_lane.hpp"
#include "base/time.hpp"
#include "fs/gate.hpp"
#include "fs/relative_path.hpp"
#include "fs/safe_paths.hpp"
#include "install/install_target.hpp"
#include "install/operation.hpp"
#include "install/operation_lock.hpp"
#include "install/scan.hpp"
#include "install/transaction.hpp"

namespace kovrix::install {
namespace {

constexpr std::string_view kPreparedMessage =
    "Официальный плагин Kovrix безопасно подготовлен. Теперь подтвердите установку в Codex.";
constexpr std::string_view kInPlaceMessage = "Файлы уже подготовлены и прошли проверку.";

// Outdated is not listed: such a file is backed up and replaced without a question. A missing file
// has nothing to lose.
bool needs_consent(FileCondition condition) {
  return condition == FileCondition::modified || condition == FileCondition::unsafe;
}

// Copies every existing file of the change set into a new backup folder; answers the folder's
// relative path and the digest of each copy, which the switch later requires the target to
// still have.
struct Backup {
  // Below the target root, with forward slashes; every copy keeps its own relative path under it.
  std::string relative_folder;
  // Keyed by the report's path. A file that was missing has no entry, which stage_and_commit
  // passes on as "no expected digest".
  std::map<std::string, std::string, std::less<>> sha256_by_path;
};

Result<Backup> back_up(const fs::Root& root, const std::vector<const FileReport*>& changes,
                       std::string_view transaction_id, SystemTime now) {
  Backup backup;
  backup.relative_folder = backup_folder_rel(now, transaction_id);
  if (auto folder = root.ensure_directory(backup.relative_folder); !folder)
    return std::unexpected(folder.error());
  for (const FileReport* report : changes) {
    if (report->condition == FileCondition::missing) continue;
    if (auto source = fs::resolve_relative_path(root.path(), report->path); !source)
      return std::unexpected(source.error());
    auto status = root.require(report->path);
    if (!status && fs::kUnsafeParent.is(status.error()))
      return kUnsafeModifiedFile.fail(report->path);
    if (!status) return std::unexpected(status.error());
    if (!status->regular) return kUnsafeModifiedFile.fail(report->path);
    const std::string copy = fs::join(backup.relative_folder, report->path);
    if (auto made = root.ensure_directory(fs::parent(copy)); !made)
      return std::unexpected(made.error());
    // In chunks, hashed as written: a file of any size is backed up in constant memory.
    auto digest = root.copy_new(report->path, copy);
    if (!digest) return std::unexpected(digest.error());
    backup.sha256_by_path.emplace(report->path, std::move(digest->sha256));
  }
  return backup;
}

struct StagedFile {
  std::string prepared;   // relative to the transaction folder
  fs::FileDigest digest;  // of the bytes written
};

// The staged files of a transaction, written as a package manager writes them: each in full
// with its write-back started and hashed on a lane while the next is written; then every file
// flushed, then each folder that gained a name (a file or a sub-folder) once. All of it before
// the journal is written.
class Staging {
 public:
  // `folder`: the transaction folder, relative to `root`.
  Staging(const fs::Root& root, std::string_view folder) : root_(root), folder_(folder) {}

  // Writes `bytes` as `prepared_rel` below the transaction folder.
  Result<void> add(std::string prepared_rel, std::string bytes) {
    if (auto staged = fs::resolve_relative_path(root_.path(), prepared_rel); !staged)
      return std::unexpected(staged.error());
    const auto rel = fs::join(folder_, prepared_rel);
    const std::string_view folder = fs::parent(rel);
    // A folder made for an earlier file is not checked again: the write below resolves it
    // without following a link all the same.
    if (!folders_.contains(folder))
      if (auto made = root_.ensure_directory(folder, &folders_); !made)
        return std::unexpected(made.error());
    auto written = root_.write_new_unflushed(rel, bytes);
    if (!written) return std::unexpected(written.error());
    folders_.add(folder);
    unflushed_.emplace_back(rel, std::move(*written));
    StagedFile& file = staged_.emplace_back(StagedFile{std::move(prepared_rel), {}});
    const std::uint64_t size = bytes.size();
    lane_.post(
        [&file, bytes = std::move(bytes)] {
          file.digest = {sha256_hex(bytes), bytes.size()};
        },
        size);
    if (unflushed_.size() >= kMostUnflushed) return flush_files();
    return {};
  }

  // Every file flushed and each folder once; then the files in the order they were added.
  Result<std::deque<StagedFile>> finish() {
    if (auto flushed = flush_files(); !flushed) return std::unexpected(flushed.error());
    if (auto flushed = folders_.flush(root_); !flushed) return std::unexpected(flushed.error());
    lane_.drain();
    return std::move(staged_);
  }

 private:
  // Each unflushed file holds a descriptor: flushed in groups, well within the process's limit.
  static constexpr std::size_t kMostUnflushed = 128;

  // The list is cleared only when every flush succeeded; an error leaves the files held until the
  // object goes.
  Result<void> flush_files() {
    for (auto& [rel, file] : unflushed_)
      if (auto flushed = root_.flush(file, rel); !flushed) return flushed;
    unflushed_.clear();
    return {};
  }

  const fs::Root& root_;
  const std::string folder_;
  std::vector<std::pair<std::string, fs::UnflushedFile>> unflushed_;
  // The folders of the files, and those that gained a new sub-folder.
  fs::UnflushedFolders folders_;
  // A deque: the lane writes a file's digest while later files are added.
  std::deque<StagedFile> staged_;
  HashLane lane_;  // last: it stops before what its work refers to goes
};

// Plans the switch of `target_rel` to the staged file as the next entry of the journal.
Result<void> add_entry(const fs::Root& root, TransactionPlan& plan, const StagedFile& staged,
                       std::string_view target_rel, const TargetExpectation& expected) {
  const auto previous = fs::join("previous", std::to_string(plan.journal.entries.size()));
  auto entry =
      plan_entry(root, staged.prepared, previous, target_rel, staged.digest.sha256, expected);
  if (!entry) return std::unexpected(entry.error());
  plan.journal.entries.push_back(std::move(*entry));
  return {};
}

// Builds the installed state from the bundle alone; nothing is carried over from an earlier
// installation.
InstalledState new_installed_state(const OperationContext& ctx, SystemTime now) {
  const auto& bundle = ctx.bundle;
  InstalledState state;
  state.installer_version = ctx.installer_version;
  state.plugin_version = bundle.metadata.plugin_version;
  state.plugin_bundle_sha256 = bundle.metadata.plugin_bundle_sha256;
  state.installed_at = format_rfc3339_utc(now);
  state.bundle_origin = bundle.origin;
  state.source_repository = bundle.metadata.source.repository;
  state.source_commit = bundle.metadata.source.commit;
  state.content_key_id = bundle.content_key_id;
  // The whole list, not just the changed files: those already in place stay managed too.
  state.managed_files = bundle.metadata.files;
  return state;
}

// The files of the scan that are not in place, and whether any of them has content to back up.
struct ChangeSet {
  std::vector<const FileReport*> changes;
  std::map<std::string_view, FileCondition> conditions;
  bool any_backup = false;
};

ChangeSet change_set_of(const PluginStatus& before) {
  ChangeSet set;
  for (const auto& report : before.files) {
    if (report.condition == FileCondition::unchanged) continue;
    set.changes.push_back(&report);
    set.conditions.emplace(report.path, report.condition);
    set.any_backup = set.any_backup || report.condition == FileCondition::outdated ||
                     report.condition == FileCondition::modified;
  }
  return set;
}

// What a transaction stages: the changed plugin files in bundle order, then the two state
// manifests, which is the switch order.
struct StagedChanges {
  std::vector<const bundle::BundleFile*> plugin_files;
  std::deque<StagedFile> staged;  // the plugin files', then the manifests'
};

// The state manifests a committed prepare leaves, by their target paths.
using Manifests = std::array<std::pair<std::string_view, std::string>, 2>;

Manifests new_manifests(const OperationContext& ctx, SystemTime now) {
  const auto state = new_installed_state(ctx, now);
  return {{{kManagedFilesRel, serialize_state_manifest(ManagedFilesState{1, state.managed_files})},
           {kInstalledStateRel, serialize_state_manifest(state)}}};
}

Result<StagedChanges> stage_changes(const OperationContext& ctx, const fs::Root& root,
                                    std::string_view folder, const ChangeSet& set,
                                    const Manifests& manifests) {
  auto bundle = fs::Root::open(ctx.bundle.folder, bundle::kUnsafeBundleRoot());
  if (!bundle) return std::unexpected(bundle.error());
  StagedChanges result;
  Staging staging(root, folder);
  for (const auto& file : ctx.bundle.metadata.files) {
    if (!set.conditions.contains(file.path)) continue;
    if (auto source = fs::resolve_relative_path(ctx.bundle.folder, file.path); !source)
      return std::unexpected(source.error());
    auto bytes = bundle->read(file.path);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto added = staging.add(fs::join("prepared", file.path), std::move(*bytes)); !added)
      return std::unexpected(added.error());
    result.plugin_files.push_back(&file);
  }
  for (const auto& [target_rel, text] : manifests)
    if (auto added = staging.add(fs::join(kStagedStateFolder, fs::leaf(target_rel)), text); !added)
      return std::unexpected(added.error());
  auto staged = staging.finish();
  if (!staged) return std::unexpected(staged.error());
  result.staged = std::move(*staged);
  return result;
}

// What the switch requires the target of a staged plugin file to hold.
TargetExpectation expectation_of(const bundle::BundleFile& file, const Backup& backup,
                                 const ChangeSet& set) {
  if (auto found = backup.sha256_by_path.find(file.path); found != backup.sha256_by_path.end())
    return TargetExpectation::content(found->second);
  const auto condition = set.conditions.at(file.path);
  if (condition == FileCondition::missing || condition == FileCondition::unsafe)
    return TargetExpectation::absent();
  return {};
}

// Checks each staged plugin file against the bundle and plans every entry, in switch order.
Result<void> plan_entries(const fs::Root& root, TransactionPlan& plan, const StagedChanges& staged,
                          const Backup& backup, const ChangeSet& set, const Manifests& manifests) {
  const auto& files = staged.plugin_files;
  for (std::size_t n = 0; n < files.size(); ++n) {
    const bundle::BundleFile& file = *files[n];
    const StagedFile& written = staged.staged[n];
    if (written.digest.sha256 != file.sha256 || written.digest.size != file.size)
      return kStagingFailed.fail(file.path);
    if (auto added = add_entry(root, plan, written, file.path, expectation_of(file, backup, set));
        !added)
      return added;
  }
  for (std::size_t n = 0; n < manifests.size(); ++n)
    if (auto added = add_entry(root, plan, staged.staged[files.size() + n], manifests[n].first,
                               TargetExpectation{});
        !added)
      return added;
  return {};
}

// Steps after the consent checks: backups, staging, commit. Answers the staged plugin paths
// and the backup folder, if one was made.
struct Committed {
  // Plugin files only; the two state manifests are switched as well but not reported.
  std::vector<std::string> changed_files;
  std::optional<std::string> backup_directory;
};

Result<Committed> stage_and_commit(const OperationContext& ctx, const fs::Root& root,
                                   const PluginStatus& before) {
  const SystemTime now = std::chrono::system_clock::now();
  TransactionPlan plan;
  auto folder = create_transaction_folder(root);
  if (!folder) return std::unexpected(folder.error());
  plan.folder = std::move(*folder);
  plan.journal.target_bundle_sha256 = ctx.bundle.metadata.plugin_bundle_sha256;

  const ChangeSet set = change_set_of(before);
  Committed result;
  Backup backup;
  if (set.any_backup) {
    auto made = back_up(root, set.changes, fs::leaf(plan.folder), now);
    if (!made) return std::unexpected(made.error());
    backup = std::move(*made);
    result.backup_directory = backup.relative_folder;
  }
  const Manifests manifests = new_manifests(ctx, now);
  auto staged = stage_changes(ctx, root, plan.folder, set, manifests);
  if (!staged) return std::unexpected(staged.error());
  if (auto planned = plan_entries(root, plan, *staged, backup, set, manifests); !planned)
    return std::unexpected(planned.error());
  if (auto committed = commit_transaction(ctx, root, plan); !committed)
    return std::unexpected(committed.error());
  for (const bundle::BundleFile* file : staged->plugin_files)
    result.changed_files.push_back(file->path);
  return result;
}

}  // namespace

Result<OperationOutcome> prepare_target(const OperationContext& ctx, PrepareConsent consent) {
  auto opened = open_target(ctx);
  if (!opened) return std::unexpected(opened.error());
  TargetScan& scan = opened->scan;
  const PluginStatus& before = scan.status;

  if (before.downgrade_detected && !consent.allow_downgrade)
    return kDowngradeConsentRequired.fail();
  std::vector<std::string> consent_list;
  for (const auto& report : before.files)
    if (needs_consent(report.condition)) consent_list.push_back(report.path);
  if (!consent_list.empty() && !consent.allow_modified) {
    InstallerError error = kModifiedConsentRequired();
    error.details = std::move(consent_list);
    return std::unexpected(std::move(error));
  }
  if (before.can_open_codex && !before.update_required)
    return OperationOutcome{before, std::string(kInPlaceMessage), {}, {}, std::nullopt};

  auto committed = stage_and_commit(ctx, opened->root, before);
  if (!committed) return std::unexpected(committed.error());
  auto after = scan_target(ctx, opened->root);
  if (!after) return std::unexpected(after.error());
  if (auto logged = append_log_record(ctx, opened->root, "prepare", committed->changed_files);
      !logged)
    return std::unexpected(logged.error());
  return OperationOutcome{std::move(after->status), std::string(kPreparedMessage),
                          std::move(committed->changed_files), before.unknown_files,
                          std::move(committed->backup_directory)};
}

bool has_installed_state(const InstallTarget& target) {
  auto root = fs::Root::open(target.root, fs::kUnsafeRoot());
  if (!root) return false;
  auto status = root->status(kInstalledStateRel);
  return status && *status && (*status)->regular;
}

// Three outcomes: nullopt for not installed, an error inside the optional, for instance when a
// modified file would need consent, or the finished outcome. The check runs without the lock and
// only filters; prepare_target does its own scan.
std::optional<Result<OperationOutcome>> prepare_if_installed(const OperationContext& ctx) {
  if (!has_installed_state(ctx.target)) return std::nullopt;
  return prepare_target(ctx, PrepareConsent{});
}

}  // namespace kovrix::install
