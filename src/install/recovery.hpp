// Confirming or undoing the transactions (transaction.hpp) a crash left behind.
//
// A leftover transaction counts as complete only when installed-state.json already names the
// journal's target_bundle_sha256 and every entry's target holds its new content; anything
// less is rolled back. Nothing is ever rolled forward.
//
// What an error leaves behind: the transaction folder that failed (bad journal, failed
// rollback) stays with its journal, folders after it in the listing are not looked at, and
// every later operation on the target fails the same way until the cause is removed by hand.
// Recovery writes a log record only when its rollback moved a file the user edited after the
// crash into a backup folder (rollback.hpp).
#pragma once

#include "base/error.hpp"
#include "fs/gate.hpp"
#include "install/operation_context.hpp"
#include "install/transaction.hpp"

namespace kovrix::install {

// With the target's OperationLock held in `root`, before anything else looks at the target: handles
// every folder in `.kovrix-installer/transactions` (deletes one without a journal, validates
// the journal strictly against the target's path rule and its own hashes, not the active
// bundle, which a self-update or a new release may have changed since; then deletes a complete
// transaction or rolls it back and deletes it). Creates nothing but a rollback's backups.
Result<void> recover_transactions(const OperationContext& ctx, const fs::Root& root);

}  // namespace kovrix::install
