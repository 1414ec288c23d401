#include "install/rollback.hpp"

#include <chrono>

#include "fs/relative_path.hpp"
#include "fs/safe_paths.hpp"
#include "install/operation_lock.hpp"
#include "install/recovery_errors.hpp"

namespace kovrix::install {
namespace {

Result<std::string> digest_of(const fs::Root& root, std::string_view rel) {
  auto digest = root.hash(rel);
  if (!digest) return std::unexpected(digest.error());
  return std::move(digest->sha256);
}

// Where a rollback puts files it must move out of the way, made at its first use.
struct RollbackBackup {
  std::string folder;               // relative to the target root; named at its first use
  std::vector<std::string> copies;  // relative to the target root
};

// Moves the file at `target` into the rollback's backup folder, at its own relative path.
Result<void> move_to_backup(const fs::Root& root, std::string_view target, RollbackBackup& backup) {
  if (backup.folder.empty()) {
    // An id of its own: the prepare that was rolled back may have made a backup folder of the
    // same second and transaction, holding the same paths.
    auto id = new_transaction_id();
    if (!id) return std::unexpected(id.error());
    backup.folder = backup_folder_rel(std::chrono::system_clock::now(), *id);
  }
  const std::string copy = fs::join(backup.folder, target);
  if (auto made = root.ensure_directory(fs::parent(copy)); !made) return made;
  if (auto moved = root.rename_new(target, copy); !moved) return moved;
  backup.copies.push_back(copy);
  return {};
}

using Found = std::optional<fs::EntryStatus>;

// The old content moved aside goes back, after checking it is still what was moved. What
// stands at the target first goes: the staged content is deleted, anything else is an edit
// made after the switch (or after a crash), which goes into a backup.
Result<void> restore_previous(const fs::Root& root, std::string_view previous,
                              const fs::EntryStatus& aside, const Found& current,
                              const TransactionEntry& entry, RollbackBackup& backup) {
  if (!aside.regular) return kRollbackUnsafePrevious.fail(entry.target);
  auto digest = digest_of(root, previous);
  if (!digest) return std::unexpected(digest.error());
  if (entry.previous_sha256 != *digest) return kRollbackChangedPrevious.fail(entry.target);
  if (current && !current->regular) return kRollbackUnsafeTarget.fail(entry.target);
  if (current) {
    auto now_there = digest_of(root, entry.target);
    if (!now_there) return std::unexpected(now_there.error());
    auto cleared = *now_there == entry.new_sha256 ? root.remove_file(entry.target)
                                                  : move_to_backup(root, entry.target, backup);
    if (!cleared) return cleared;
  }
  if (auto parent = root.ensure_parent(entry.target); !parent) return parent;
  auto restored = root.rename_if_free(previous, entry.target);
  if (!restored) return std::unexpected(restored.error());
  if (!*restored) return kRollbackUnsafeTarget.fail(entry.target);
  return {};
}

// A new file is deleted only while it is exactly what was staged.
Result<void> undo_new_file(const fs::Root& root, const Found& current,
                           const TransactionEntry& entry) {
  if (!current || !current->regular) return {};
  auto digest = digest_of(root, entry.target);
  if (!digest) return std::unexpected(digest.error());
  if (*digest == entry.new_sha256) return root.remove_file(entry.target);
  return {};
}

// Never moved aside: the switch did not touch the target, whose old content is in place or
// was edited since (after a crash) by the user, whose edit stays. Only the staged content
// standing there without its old content aside means the old content was lost.
Result<void> check_untouched(const fs::Root& root, const Found& current,
                             const TransactionEntry& entry) {
  if (!current) return kRollbackMissingPrevious.fail(entry.target);
  if (!current->regular) return kRollbackUnsafeTarget.fail(entry.target);
  auto digest = digest_of(root, entry.target);
  if (!digest) return std::unexpected(digest.error());
  if (entry.previous_sha256 != *digest && *digest == entry.new_sha256)
    return kRollbackMissingPrevious.fail(entry.target);
  return {};
}

Result<void> rollback_entry(const fs::Root& root, std::string_view folder,
                            const TransactionEntry& entry, RollbackBackup& backup) {
  for (const auto& rel : {entry.target, entry.previous})
    if (auto checked = fs::resolve_relative_path(root.path(), rel); !checked)
      return std::unexpected(checked.error());
  const std::string previous = fs::join(folder, entry.previous);
  auto aside = root.status(previous);
  if (!aside) return std::unexpected(aside.error());
  auto current = root.status(entry.target);
  if (!current && fs::kUnsafeParent.is(current.error()))
    return kRollbackUnsafeTarget.fail(entry.target);
  if (!current) return std::unexpected(current.error());
  if (*aside) return restore_previous(root, previous, **aside, *current, entry, backup);
  if (!entry.existed) return undo_new_file(root, *current, entry);
  return check_untouched(root, *current, entry);
}

}  // namespace

Result<void> rollback_transaction(const OperationContext& ctx, const fs::Root& root,
                                  std::string_view folder, const TransactionJournal& journal) {
  RollbackBackup backup;
  Result<void> undone;
  for (auto entry = journal.entries.rbegin(); undone && entry != journal.entries.rend(); ++entry)
    undone = rollback_entry(root, folder, *entry, backup);
  // Whatever stopped the rollback, the copies already made are named where the user can look.
  if (!backup.copies.empty())
    if (auto logged = append_log_record(ctx, root, "rollback", backup.copies); !logged && undone)
      return logged;
  return undone;
}

}  // namespace kovrix::install
