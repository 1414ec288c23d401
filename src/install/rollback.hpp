// Undoing a transaction's switch from its journal: what a failed commit and recovery after a
// crash both run.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "fs/gate.hpp"
#include "install/operation_context.hpp"
#include "install/transaction.hpp"

namespace kovrix::install {

// Undoes the journal's entries from the last to the first: moved-aside old content goes back
// (after checking it still has previous_sha256), a new file still holding exactly its staged
// content is deleted, anything else the user put there is left alone. A file standing where
// old content goes back that is not the staged content (the user edited it after a crash) is
// moved into a backup folder first, and a log record "rollback" names each such copy. The
// first failure stops it; entries before it stay as they are. Folders the switch created stay.
Result<void> rollback_transaction(const OperationContext& ctx, const fs::Root& root,
                                  std::string_view folder, const TransactionJournal& journal);

}  // namespace kovrix::install
