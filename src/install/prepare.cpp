#include "install/prepare.hpp"

#include <chrono>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/hash_lane.hpp"
#include "base/time.hpp"
#include "fs/gate.hpp"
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

bool needs_consent(FileCondition condition) {
  return condition == FileCondition::modified || condition == FileCondition::unsafe;
}

// Copies every existing file of the change set into a new backup folder; answers the folder's
// relative path and the digest of each copy, which the switch later requires the target to
// still have.
struct Backup {
  std::string relative_folder;
  std::map<std::string, std::string, std::less<>> sha256_by_path;
};

Result<Backup> back_up(const OperationContext& ctx, const std::vector<const FileReport*>& changes,
                       std::string_view transaction_id, SystemTime now) {
  Backup backup;
  backup.relative_folder = backup_folder_rel(now, transaction_id);
  auto folder = fs::ensure_safe_directory(ctx.target.root, backup.relative_folder);
  if (!folder) return std::unexpected(folder.error());
  auto root = open_target_root(ctx.target);
  if (!root) return std::unexpected(root.error());
  for (const FileReport* report : changes) {
    if (report->condition == FileCondition::missing) continue;
    if (auto source = fs::resolve_relative_path(ctx.target.root, report->path); !source)
      return std::unexpected(source.error());
    auto status = root->status(report->path);
    if (!status && fs::kUnsafeParent.is(status.error()))
      return kUnsafeModifiedFile.fail(report->path);
    if (!status) return std::unexpected(status.error());
    if (!*status)
      return std::unexpected(root->naming(io_error("No such file or directory"), report->path));
    if (!(*status)->regular) return kUnsafeModifiedFile.fail(report->path);
    const std::string copy = backup.relative_folder + "/" + report->path;
    if (auto checked = fs::resolve_relative_path(*folder, report->path); !checked)
      return std::unexpected(checked.error());
    if (auto made = root->ensure_directory(copy.substr(0, copy.rfind('/'))); !made)
      return std::unexpected(made.error());
    // In chunks, hashed as written: a file of any size is backed up in constant memory.
    auto digest = root->copy_new(report->path, copy);
    if (!digest) return std::unexpected(digest.error());
    backup.sha256_by_path.emplace(report->path, std::move(digest->sha256));
  }
  return backup;
}

struct StagedFile {
  std::filesystem::path path;
  fs::FileDigest digest;  // of the bytes written
};

// The staged files of a transaction, written as a package manager writes them: each in full
// with its write-back started and hashed on a lane while the next is written; then every file
// flushed, then each folder that gained a name (a file or a sub-folder) once. All of it before
// the journal is written.
class Staging {
 public:
  Staging(const fs::Root& root, const TransactionPlan& plan) : root_(root), plan_(plan) {}

  // Writes `bytes` as `prepared_rel` below the transaction folder.
  Result<void> add(std::string_view prepared_rel, std::string bytes) {
    auto staged = fs::resolve_relative_path(plan_.folder, prepared_rel);
    if (!staged) return std::unexpected(staged.error());
    auto rel = fs::relative_below(root_.path(), *staged);
    if (!rel) return kPreparedOutside.fail();
    const std::string_view folder = std::string_view(*rel).substr(0, rel->rfind('/'));
    // A folder made for an earlier file is not checked again: the write below resolves it
    // without following a link all the same.
    if (!folders_.contains(folder))
      if (auto made = root_.ensure_directory(folder, &folders_); !made)
        return std::unexpected(made.error());
    auto written = root_.write_new_unflushed(*rel, bytes);
    if (!written) return std::unexpected(written.error());
    folders_.add(folder);
    unflushed_.emplace_back(*rel, std::move(*written));
    StagedFile& file = staged_.emplace_back(StagedFile{std::move(*staged), {}});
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

  Result<void> flush_files() {
    for (auto& [rel, file] : unflushed_)
      if (auto flushed = root_.flush(file, rel); !flushed) return flushed;
    unflushed_.clear();
    return {};
  }

  const fs::Root& root_;
  const TransactionPlan& plan_;
  std::vector<std::pair<std::string, platform::UnflushedFile>> unflushed_;
  // The folders of the files, and those that gained a new sub-folder.
  fs::UnflushedFolders folders_;
  // A deque: the lane writes a file's digest while later files are added.
  std::deque<StagedFile> staged_;
  HashLane lane_;  // last: it stops before what its work refers to goes
};

// Plans the switch of `target_rel` to the staged file as the next entry of the journal.
Result<void> add_entry(const OperationContext& ctx, TransactionPlan& plan, const StagedFile& staged,
                       std::string_view target_rel, const TargetExpectation& expected) {
  const auto previous =
      plan.folder / "previous" / path_from_text(std::to_string(plan.journal.entries.size()));
  auto entry = plan_entry(ctx, plan.folder, staged.path, previous, target_rel, staged.digest.sha256,
                          expected);
  if (!entry) return std::unexpected(entry.error());
  plan.journal.entries.push_back(std::move(*entry));
  return {};
}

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
  state.managed_files = bundle.metadata.files;
  return state;
}

// Steps after the consent checks: backups, staging, commit. Answers the staged plugin paths
// and the backup folder, if one was made.
struct Committed {
  std::vector<std::string> changed_files;
  std::optional<std::string> backup_directory;
};

Result<Committed> stage_and_commit(const OperationContext& ctx, const PluginStatus& before) {
  const SystemTime now = std::chrono::system_clock::now();
  TransactionPlan plan;
  auto folder = create_transaction_folder(ctx);
  if (!folder) return std::unexpected(folder.error());
  plan.folder = std::move(*folder);
  plan.journal.target_bundle_sha256 = ctx.bundle.metadata.plugin_bundle_sha256;

  std::vector<const FileReport*> changes;
  std::map<std::string_view, FileCondition> change_set;
  bool any_backup = false;
  for (const auto& report : before.files) {
    if (report.condition == FileCondition::unchanged) continue;
    changes.push_back(&report);
    change_set.emplace(report.path, report.condition);
    any_backup = any_backup || report.condition == FileCondition::outdated ||
                 report.condition == FileCondition::modified;
  }

  Committed result;
  Backup backup;
  if (any_backup) {
    auto made = back_up(ctx, changes, path_bytes(plan.folder.filename()), now);
    if (!made) return std::unexpected(made.error());
    backup = std::move(*made);
    result.backup_directory = backup.relative_folder;
  }

  auto root = open_target_root(ctx.target);
  if (!root) return std::unexpected(root.error());
  auto bundle = fs::Root::open(ctx.bundle.folder, bundle::unsafe_bundle_root_error());
  if (!bundle) return std::unexpected(bundle.error());
  // The changed plugin files in bundle order, then the two state manifests: the switch order.
  std::vector<const bundle::BundleFile*> staged_files;
  Staging staging(*root, plan);
  for (const auto& file : ctx.bundle.metadata.files) {
    if (!change_set.contains(file.path)) continue;
    if (auto source = fs::resolve_relative_path(ctx.bundle.folder, file.path); !source)
      return std::unexpected(source.error());
    auto bytes = bundle->read(file.path);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto added = staging.add("prepared/" + file.path, std::move(*bytes)); !added)
      return std::unexpected(added.error());
    staged_files.push_back(&file);
  }
  const auto state = new_installed_state(ctx, now);
  const std::pair<std::string_view, std::string> manifests[] = {
      {kManagedFilesRel, serialize_state_manifest(ManagedFilesState{1, state.managed_files})},
      {kInstalledStateRel, serialize_state_manifest(state)},
  };
  for (const auto& [target_rel, text] : manifests) {
    const auto name = target_rel.substr(target_rel.rfind('/') + 1);
    if (auto added = staging.add(std::string(kStagedStateFolder) + "/" + std::string(name), text);
        !added)
      return std::unexpected(added.error());
  }
  auto staged = staging.finish();
  if (!staged) return std::unexpected(staged.error());

  for (std::size_t n = 0; n < staged_files.size(); ++n) {
    const bundle::BundleFile& file = *staged_files[n];
    const StagedFile& written = (*staged)[n];
    if (written.digest.sha256 != file.sha256 || written.digest.size != file.size)
      return kStagingFailed.fail(file.path);
    TargetExpectation expected;
    if (auto found = backup.sha256_by_path.find(file.path); found != backup.sha256_by_path.end())
      expected = TargetExpectation::content(found->second);
    else if (const auto condition = change_set.at(file.path);
             condition == FileCondition::missing || condition == FileCondition::unsafe)
      expected = TargetExpectation::absent();
    result.changed_files.push_back(file.path);
    if (auto added = add_entry(ctx, plan, written, file.path, expected); !added)
      return std::unexpected(added.error());
  }
  for (std::size_t n = 0; n < std::size(manifests); ++n) {
    if (auto added = add_entry(ctx, plan, (*staged)[staged_files.size() + n], manifests[n].first,
                               TargetExpectation{});
        !added)
      return std::unexpected(added.error());
  }

  if (auto committed = commit_transaction(ctx, plan); !committed)
    return std::unexpected(committed.error());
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

  auto committed = stage_and_commit(ctx, before);
  if (!committed) return std::unexpected(committed.error());
  auto after = scan_target(ctx);
  if (!after) return std::unexpected(after.error());
  if (auto logged = append_log_record(ctx, "prepare", committed->changed_files); !logged)
    return std::unexpected(logged.error());
  return OperationOutcome{std::move(after->status), std::string(kPreparedMessage),
                          std::move(committed->changed_files), before.unknown_files,
                          std::move(committed->backup_directory)};
}

bool has_installed_state(const InstallTarget& target) {
  auto root = open_target_root(target);
  if (!root) return false;
  auto status = root->status(kInstalledStateRel);
  return status && *status && (*status)->regular;
}

std::optional<Result<OperationOutcome>> prepare_if_installed(const OperationContext& ctx) {
  if (!has_installed_state(ctx.target)) return std::nullopt;
  return prepare_target(ctx, PrepareConsent{});
}

}  // namespace kovrix::install
