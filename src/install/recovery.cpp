#include "install/recovery.hpp"

#include <set>

#include "base/encoding.hpp"
#include "fs/gate.hpp"
#include "fs/relative_path.hpp"
#include "fs/safe_paths.hpp"
#include "install/recovery_errors.hpp"
#include "install/rollback.hpp"

namespace kovrix::install {
namespace {

bool is_expected_prepared(std::string_view target, std::string_view prepared) {
  for (std::string_view manifest : {kInstalledStateRel, kManagedFilesRel}) {
    if (target != manifest) continue;
    const std::string_view name = fs::leaf(manifest);
    // Older versions staged the manifests in prepared/ too.
    return prepared == fs::join(kStagedStateFolder, name) || prepared == fs::join("prepared", name);
  }
  return prepared == "prepared/" + std::string(target);
}

bool entry_is_sound(const TransactionEntry& entry, std::size_t position) {
  const bool previous_sha_ok =
      entry.existed ? entry.previous_sha256 && is_lower_hex(*entry.previous_sha256, 64)
                    : !entry.previous_sha256;
  return is_expected_prepared(entry.target, entry.prepared) &&
         entry.previous == "previous/" + std::to_string(position) &&
         is_lower_hex(entry.new_sha256, 64) && previous_sha_ok;
}

Result<void> validate_journal(const OperationContext& ctx, const TransactionJournal& journal) {
  if (journal.schema_version != 1) return kUnsupportedTransactionSchema.fail();
  if (!is_lower_hex(journal.target_bundle_sha256, 64)) return kJournalBadBundleSha.fail();
  const auto& entries = journal.entries;
  const auto count = entries.size();
  if (count < 2 || entries[count - 2].target != kManagedFilesRel ||
      entries[count - 1].target != kInstalledStateRel)
    return kJournalManifestsOrder.fail();

  // The target's path rule, not the active bundle: a journal left by a crash must stay
  // recoverable after a self-update or a new content release, and a rollback needs nothing
  // but safe paths and the journal's own hashes. Ordered: the targets are outside input.
  std::set<std::string_view> seen;
  for (std::size_t n = 0; n < count; ++n) {
    const auto& entry = entries[n];
    const bool state_manifest =
        entry.target == kManagedFilesRel || entry.target == kInstalledStateRel;
    const bool allowed = state_manifest || (fs::resolve_relative_path("/", entry.target) &&
                                            ctx.target.path_rule(entry.target));
    if (!allowed || !seen.insert(entry.target).second || !entry_is_sound(entry, n))
      return kJournalUnsafeEntry.fail();
    for (const auto& rel : {entry.prepared, entry.previous})
      if (auto checked = fs::resolve_relative_path("/", rel); !checked)
        return std::unexpected(checked.error());
  }
  return {};
}

// Complete when every target already holds its new content; false means roll back.
Result<bool> is_complete(const fs::Root& root, const TransactionJournal& journal) {
  for (const auto& entry : journal.entries) {
    if (auto target = fs::resolve_relative_path(root.path(), entry.target); !target)
      return std::unexpected(target.error());
    auto status = root.status(entry.target);
    const bool unsafe = !status && fs::kUnsafeParent.is(status.error());
    if (!status && !unsafe) return std::unexpected(status.error());
    if (!unsafe && !*status) return false;
    if (unsafe || !(*status)->regular) return kUnsafeCompletedTarget.fail(entry.target);
    auto digest = root.hash(entry.target);
    if (!digest) return std::unexpected(digest.error());
    if (digest->sha256 != entry.new_sha256) return false;
  }
  return true;
}

Result<void> recover_one(const OperationContext& ctx, const fs::Root& root,
                         const std::string& folder) {
  const auto journal_path = fs::join(folder, "journal.json");
  auto status = root.status(journal_path);
  if (!status) return std::unexpected(status.error());
  // The transaction never reached its journal, so nothing in the target was touched.
  if (!*status) return root.remove_tree(folder);
  if ((*status)->is_link_or_directory()) return kJournalReplaced.fail();
  if ((*status)->size > kMaxServiceFileBytes)
    return std::unexpected(service_file_too_large("journal.json"));
  auto text = root.read(journal_path, kMaxServiceFileBytes);
  if (!text) return std::unexpected(text.error());
  auto journal = parse_journal(*text);
  if (!journal) return std::unexpected(journal.error());
  if (auto valid = validate_journal(ctx, *journal); !valid) return valid;

  auto state = read_installed_state(root, kInstalledStateRel, ctx.target.path_rule);
  if (!state) return std::unexpected(state.error());
  if (*state && (*state)->plugin_bundle_sha256 == journal->target_bundle_sha256) {
    auto complete = is_complete(root, *journal);
    if (!complete) return std::unexpected(complete.error());
    if (*complete) return root.remove_tree(folder);
  }
  if (auto rolled_back = rollback_transaction(ctx, root, folder, *journal); !rolled_back)
    return rolled_back;
  return root.remove_tree(folder);
}

}  // namespace

Result<void> recover_transactions(const OperationContext& ctx, const fs::Root& root) {
  auto status = root.status(kTransactionsRel);
  if (!status && fs::kUnsafeParent.is(status.error())) return kUnsafeTransactionRoot.fail();
  if (!status) return std::unexpected(status.error());
  if (!*status) return {};
  if (!(*status)->is_real_directory()) return kUnsafeTransactionRoot.fail();
  auto listing = root.list(kTransactionsRel);
  if (!listing) return std::unexpected(listing.error());
  for (const auto& entry : *listing) {
    if (!entry.status.is_real_directory()) return kUnknownTransactionEntry.fail();
    if (auto recovered = recover_one(ctx, root, fs::join(kTransactionsRel, entry.name)); !recovered)
      return recovered;
  }
  return {};
}

}  // namespace kovrix::install
