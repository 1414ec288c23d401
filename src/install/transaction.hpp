// Journalled transactions: replacing a set of files in an install target so that a failure
// or a crash never leaves a half-switched target behind.
//
// Layout, under `.kovrix-installer/transactions/<id>/` of the target:
//   prepared/<target path>          staged new content of a plugin file
//   state/managed-files.json        staged new state manifests, apart from prepared/ so that
//   state/installed-state.json      no bundle path can name them (journals of older versions
//                                   staged them in prepared/; recovery still reads those)
//   previous/<n>                    old content of journal entry n, moved here by the switch
//   journal.json                    the TransactionJournal, written before any target is touched
//
// Calling sequence (all under the target's OperationLock, in the operation frame of
// operation.hpp, through the `root` it opened; every path relative to that root or, for an
// entry's `prepared` and `previous`, to the transaction folder):
//   1. folder = create_transaction_folder(root)      // folder, prepared/, state/, previous/
//   2. stage every file to replace, in switch order (changed plugin files in bundle order, then
//      managed-files.json, then installed-state.json), as "prepared/<target>" or
//      "state/<name>" below the folder: each written with Root::write_new_unflushed, then all
//      flushed, then each folder that gained a name flushed once; then for each, in that order:
//        entry = plan_entry(root, "prepared/<target>" or "state/<name>", "previous/<n>",
//                           target_rel, digest.sha256, expectation)
//   3. commit_transaction(ctx, root, {folder, {1, bundle_sha256, entries}})
//
// What an error leaves behind:
//   - before commit_transaction (steps 1-2): the folder without a journal. Nothing in the
//     target was touched; the next recover_transactions() deletes the folder.
//   - commit_transaction, journal write or its flush failed: nothing switched; the folder is
//     left for recovery, which deletes it (no journal) or rolls back a journal with nothing
//     switched.
//   - commit_transaction, an entry failed: every entry switched before it (and the failed one,
//     where its old content is already aside) is rolled back (rollback_transaction of
//     rollback.hpp), the folder's deletion attempted,
//     and the entry's error returned. If the rollback itself fails its error is returned
//     instead and the folder with its journal stays; every later operation on the target then
//     runs recover_transactions() again first.
//   - commit_transaction, all switched but a target folder's flush or the folder's deletion
//     failed: that error; the new files are in place and what is left of the folder stays
//     until recovery deletes it (it finds the transaction complete, or no journal).
//   Parent folders created for new targets are never removed.
//
// Every rename of the switch goes only into a free name (Root::rename_if_free, rename_new): a file
// another program wrote at a target since it was planned fails the entry with
// "concurrent_modification" instead of being replaced. Where the target lacks a folder, the
// staged copy of that folder switches whole in one rename. The targets' folders that gained a
// name are flushed once each, after the last entry and before the journal goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "bundle/service_paths.hpp"
#include "fs/gate.hpp"
#include "install/operation_context.hpp"

namespace kovrix::install {

// What planning and switching refuse, besides "io_error" (which includes an existing target
// that vanished before its switch); each message ends with the target's path unless it says
// otherwise.
// Planning: the target is a link or a folder.
inline constexpr ErrorRow kUnsafeTarget{"unsafe_target", "Нельзя заменить небезопасный путь: "};
// Planning: a backed-up target no longer has its backup's content.
inline constexpr ErrorRow kChangedSinceBackup{"concurrent_modification",
                                              "Файл изменился во время подготовки backup: "};
// Planning: the staged path, no path of its own, leaves the transaction folder.
inline constexpr ErrorRow kPreparedOutside{"unsafe_transaction",
                                           "Prepared path вышел за transaction root."};
// Planning: the old content's path, no path of its own, leaves the transaction folder.
inline constexpr ErrorRow kPreviousOutside{"unsafe_transaction",
                                           "Previous path вышел за transaction root."};
// Switch: the staged file is a link or a folder.
inline constexpr ErrorRow kUnsafeStaged{"unsafe_transaction", "Staged-файл небезопасен: "};
// Switch: the staged file does not have its new_sha256.
inline constexpr ErrorRow kStagedChanged{"staging_validation_failed", "Staged-файл изменился: "};
// Switch: an existing target became a link or a folder.
inline constexpr ErrorRow kTargetUnsafelyChanged{"concurrent_modification",
                                                 "Файл небезопасно изменился: "};
// Switch: an existing target does not have its previous_sha256.
inline constexpr ErrorRow kTargetChanged{"concurrent_modification",
                                         "Файл изменился во время операции: "};
// Switch: a target planned as absent exists.
inline constexpr ErrorRow kTargetAppeared{"concurrent_modification",
                                          "Файл появился во время операции: "};

inline constexpr std::string_view kStagedStateFolder = "state";

struct TransactionEntry {
  std::string target;                          // relative to the target root, '/'-separated
  std::string prepared;                        // relative to the transaction folder: "prepared/..."
  std::string previous;                        // relative to the transaction folder: "previous/<n>"
  bool existed = false;                        // the target was a regular file when planned
  std::optional<std::string> previous_sha256;  // present exactly when existed
  std::string new_sha256;

  bool operator==(const TransactionEntry&) const = default;
};

struct TransactionJournal {
  std::uint32_t schema_version = 1;
  std::string target_bundle_sha256;  // what the staged installed-state.json names
  std::vector<TransactionEntry> entries;

  bool operator==(const TransactionJournal&) const = default;
};

struct TransactionPlan {
  std::string folder;  // the transaction folder, relative to the target root
  TransactionJournal journal;
};

// A random version-4 UUID, lower-case hyphenated; also names backup and removal folders.
Result<std::string> new_transaction_id();

// Creates `.kovrix-installer/transactions/<new id>` with its `prepared`, `state` and
// `previous` folders (the transactions folder checked by Root::ensure_directory, the others
// each created new); returns the folder relative to the root. Their names are flushed by the
// commit.
Result<std::string> create_transaction_folder(const fs::Root& root);

// Pretty JSON, two-space indent, no newline at the end.
std::string serialize_journal(const TransactionJournal& journal);
// Strict reading: unknown, missing and repeated keys and wrong types are "invalid_json".
// Only the shape is checked; recovery validates the content.
Result<TransactionJournal> parse_journal(std::string_view text);

// What planning requires the target to hold, as the scan and the backups left it.
struct TargetExpectation {
  enum class Kind {
    anything,  // the state manifests, which only the installer writes
    absent,    // the scan found the path missing or unsafe: a file there now is someone's
    content,   // the target was backed up: it must still hold `sha256`, the backup's content
  };
  Kind kind = Kind::anything;
  std::string sha256;

  static TargetExpectation absent() { return {Kind::absent, {}}; }
  static TargetExpectation content(std::string sha256) {
    return {Kind::content, std::move(sha256)};
  }
};

// Plans the replacement of `target_rel` by the staged file. Hashes the current target (if
// any) and requires it to be what `expected` says. Touches nothing. Errors: "unsafe_path",
// "io_error", "unsafe_target", "concurrent_modification", "unsafe_transaction".
// `prepared` and `previous` are relative to the transaction folder.
Result<TransactionEntry> plan_entry(const fs::Root& root, std::string_view prepared,
                                    std::string_view previous, std::string_view target_rel,
                                    std::string_view staged_sha256,
                                    const TargetExpectation& expected);

// `.kovrix-installer/backups/<UTC time as 20250601T123456Z>-<transaction id>`: the folder that
// keeps the user's copies of what a prepare replaced or a rollback had to move away.
std::string backup_folder_rel(SystemTime now, std::string_view transaction_id);

// Writes the journal and flushes it with the folders beside it, then switches each entry in
// order (re-checking the staged file and the target's content right before each rename),
// flushes each target folder that gained a name, then deletes the folder. Where the target
// lacks a folder, the run of entries below it switches in one rename of its staged copy, each
// checked where it landed. See above for what a failure leaves behind.
Result<void> commit_transaction(const OperationContext& ctx, const fs::Root& root,
                                const TransactionPlan& plan);

}  // namespace kovrix::install
