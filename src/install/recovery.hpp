// Undoing a transaction (transaction.hpp) and confirming or undoing the ones a crash left
// behind, plus the locked status read that every status query of an existing target uses.
//
// A leftover transaction counts as complete only when installed-state.json already names the
// journal's target_bundle_sha256 and every entry's target holds its new content; anything
// less is rolled back. Nothing is ever rolled forward.
//
// What an error leaves behind: the transaction folder that failed (bad journal, failed
// rollback) stays with its journal, folders after it in the listing are not looked at, and
// every later operation on the target fails the same way until the cause is removed by hand.
// Recovery never writes a log record.
#pragma once

#include <filesystem>

#include "base/error.hpp"
#include "install/operation_context.hpp"
#include "install/operation_lock.hpp"
#include "install/scan.hpp"
#include "install/status.hpp"
#include "install/transaction.hpp"

namespace kovrix::install {

// Undoes the journal's entries from the last to the first: moved-aside old content goes back
// (after checking it still has previous_sha256), a new file still holding exactly its staged
// content is deleted, anything else the user put there is left alone. The first failure
// stops it; entries before it stay as they are. Folders the switch created stay.
Result<void> rollback_transaction(const OperationContext& ctx, const std::filesystem::path& folder,
                                  const TransactionJournal& journal);

// With the target's OperationLock held, before anything else looks at the target: handles
// every folder in `.kovrix-installer/transactions` (deletes one without a journal, validates
// the journal strictly against the active bundle, then deletes a complete transaction or rolls
// it back and deletes it). Creates nothing.
Result<void> recover_transactions(const OperationContext& ctx);

// The frame every operation on a target starts with: acquire_operation_lock, then
// recover_transactions and recover_removals (remove.hpp), then scan_target. The lock stays
// held for as long as the caller keeps the result; on failure it is already released.
struct OpenedTarget {
  OperationLock lock;
  TargetScan scan;
};
Result<OpenedTarget> open_target(const OperationContext& ctx);

// open_target, answering the scan's status; the lock is released before returning.
Result<PluginStatus> read_status_locked(const OperationContext& ctx);

}  // namespace kovrix::install
