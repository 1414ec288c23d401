/*
 * Takes a target's prepared files out again in two stages: remove_target opens and scans the
 * target and turns away cases with nothing to remove or inconsistent state, then remove_files does
 * the disk work. A single RemovalRun passes through the steps and gathers what moved, which serves
 * both to undo a failure and to report the result. Undo is possible only until the state manifests
 * are switched.
 */
#include "install/remove.hpp"

#include <algorithm>

#include "fs/relative_path.hpp"
#include "install/operation.hpp"
#include "install/removal_folder.hpp"
#include "install/transaction.hpp"

namespace kovrix::install {
namespace {

constexpr std::string_view kNothingMessage = "Подготовленных файлов нет.";
constexpr std::string_view kRemovedMessage =
    "Подготовленные файлы удалены. Плагин и OAuth в Codex не изменялись.";
constexpr std::string_view kPartlyRemovedMessage =
    "Неизменённые файлы удалены. Изменённые файлы сохранены.";

// Steps 6 to 10 of a removal; the scan before and after is the caller's.
Result<RemovalRun> remove_files(const OperationContext& ctx, const fs::Root& root,
                                const InstalledState& state) {
  auto id = new_transaction_id();
  if (!id) return std::unexpected(id.error());
  RemovalRun run;
  run.folder = fs::join(kRemovalsRel, *id);
  if (auto folder = root.ensure_directory(run.folder); !folder)
    return std::unexpected(folder.error());

  // run.moved is filled even when this fails midway, so the restore knows exactly which files to
  // put back.
  if (auto moved = move_out_unchanged_files(root, state, run); !moved) {
    if (auto restored = restore_moved_entries(root, run.moved); !restored)
      return std::unexpected(restored.error());
    (void)root.remove_tree(run.folder);
    return std::unexpected(moved.error());
  }
  // With three managed files of which one was edited, preserved holds one path, so reduced
  // manifests replace the old ones; with none preserved, both are retired.
  auto switched = run.preserved.empty() ? retire_state_manifests(root, run)
                                        : replace_state_manifests(root, state, run);
  if (!switched) {
    if (auto restored = restore_moved_entries(root, run.moved); !restored)
      return std::unexpected(restored.error());
    return std::unexpected(switched.error());
  }
  // From here nothing is moved back: the manifests no longer list the removed files, so an error
  // leaves the rest to recover_removals.
  if (auto deleted = delete_removal_folder(root, run.folder); !deleted)
    return std::unexpected(deleted.error());
  if (auto pruned = prune_empty_folders(ctx, root); !pruned) return std::unexpected(pruned.error());
  return run;
}

}  // namespace

Result<OperationOutcome> remove_target(const OperationContext& ctx) {
  auto opened = open_target(ctx);
  if (!opened) return std::unexpected(opened.error());
  TargetScan& scan = opened->scan;
  if (!scan.installed_state)
    return OperationOutcome{
        std::move(scan.status), std::string(kNothingMessage), {}, {}, std::nullopt};
  // Checked before any file moves, because the recorded state decides which files are taken.
  if (!scan.managed_consistent) return kManagedStateInconsistent.fail();

  auto run = remove_files(ctx, opened->root, *scan.installed_state);
  if (!run) return std::unexpected(run.error());
  auto after = scan_target(ctx, opened->root);
  if (!after) return std::unexpected(after.error());
  if (auto logged = append_log_record(ctx, opened->root, "remove", run->removed); !logged)
    return std::unexpected(logged.error());
  // Read before run->preserved is moved into the outcome.
  const bool partly = !run->preserved.empty();
  return OperationOutcome{std::move(after->status),
                          std::string(partly ? kPartlyRemovedMessage : kRemovedMessage),
                          std::move(run->removed), std::move(run->preserved), std::nullopt};
}

}  // namespace kovrix::install
