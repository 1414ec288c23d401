#include "install/recovery.hpp"

#include <unordered_map>
#include <unordered_set>

#include "base/encoding.hpp"
#include "fs/safe_paths.hpp"
#include "install/operation_lock.hpp"
#include "install/remove.hpp"
#include "install/scan.hpp"
#include "platform/files.hpp"

namespace kovrix::install {
namespace {

InstallerError with_target(std::string_view code, std::string_view prefix,
                           std::string_view target) {
  return make_error(std::string(code), std::string(prefix) + std::string(target));
}

InstallerError unsafe_transaction(std::string message) {
  return make_error("unsafe_transaction", std::move(message));
}

// Hash of a regular file at `path`, known not to be a link or a folder.
Result<std::string> digest_of(const std::filesystem::path& path) {
  auto digest = fs::hash_file(path);
  if (!digest) return std::unexpected(digest.error());
  return std::move(digest->sha256);
}

Result<void> remove_target_file(const std::filesystem::path& path) {
  if (auto removed = platform::remove_file(path); !removed)
    return std::unexpected(io_error(removed.error().text));
  return {};
}

Result<void> rollback_entry(const std::filesystem::path& root, const std::filesystem::path& folder,
                            const TransactionEntry& entry) {
  auto target = fs::resolve_relative_path(root, entry.target);
  if (!target) return std::unexpected(target.error());
  auto previous = fs::resolve_relative_path(folder, entry.previous);
  if (!previous) return std::unexpected(previous.error());
  const auto unsafe_target = [&] {
    return with_target("rollback_unsafe_target",
                       "Rollback остановлен на небезопасном пути: ", entry.target);
  };
  const auto missing_previous = [&] {
    return with_target("rollback_missing_previous",
                       "Rollback не нашёл исходный файл: ", entry.target);
  };

  auto aside = platform::entry_status(*previous);
  if (!aside && !aside.error().not_found()) return std::unexpected(io_error(aside.error().text));
  auto current = platform::entry_status(*target);
  if (!current && !current.error().not_found())
    return std::unexpected(io_error(current.error().text));

  if (aside) {
    // The old content was moved aside and perhaps replaced: put it back.
    if (aside->is_link_or_directory())
      return std::unexpected(
          with_target("rollback_unsafe_previous", "Rollback backup небезопасен: ", entry.target));
    auto digest = digest_of(*previous);
    if (!digest) return std::unexpected(digest.error());
    if (entry.previous_sha256 != *digest)
      return std::unexpected(with_target("rollback_unsafe_previous",
                                         "Rollback обнаружил изменённый backup: ", entry.target));
    if (current && current->is_link_or_directory()) return std::unexpected(unsafe_target());
    if (current)
      if (auto removed = remove_target_file(*target); !removed) return removed;
    if (auto parent = fs::ensure_safe_parent(root, entry.target); !parent)
      return std::unexpected(parent.error());
    if (auto moved = platform::rename_entry(*previous, *target); !moved)
      return std::unexpected(io_error(moved.error().text));
    return {};
  }

  if (!entry.existed) {
    // A new file: delete it only while it is exactly what we staged.
    if (!current || current->is_link_or_directory()) return {};
    auto digest = digest_of(*target);
    if (!digest) return std::unexpected(digest.error());
    if (*digest == entry.new_sha256) return remove_target_file(*target);
    return {};
  }

  // Never moved aside: the old content must still be in place.
  if (!current) return std::unexpected(missing_previous());
  if (current->is_link_or_directory()) return std::unexpected(unsafe_target());
  auto digest = digest_of(*target);
  if (!digest) return std::unexpected(digest.error());
  if (entry.previous_sha256 != *digest) return std::unexpected(missing_previous());
  return {};
}

std::string expected_prepared(std::string_view target) {
  if (target == kInstalledStateRel) return "prepared/installed-state.json";
  if (target == kManagedFilesRel) return "prepared/managed-files.json";
  return "prepared/" + std::string(target);
}

bool entry_is_sound(const TransactionEntry& entry, std::size_t position) {
  const bool previous_sha_ok =
      entry.existed ? entry.previous_sha256 && is_lower_hex(*entry.previous_sha256, 64)
                    : !entry.previous_sha256;
  return entry.prepared == expected_prepared(entry.target) &&
         entry.previous == "previous/" + std::to_string(position) &&
         is_lower_hex(entry.new_sha256, 64) && previous_sha_ok;
}

Result<void> validate_journal(const OperationContext& ctx, const TransactionJournal& journal) {
  if (journal.schema_version != 1)
    return fail("unsupported_transaction_schema",
                "Нельзя безопасно восстановить неизвестную версию транзакции.");
  if (!is_lower_hex(journal.target_bundle_sha256, 64))
    return std::unexpected(
        unsafe_transaction("Transaction journal содержит некорректный bundle SHA-256."));
  const auto& entries = journal.entries;
  const auto count = entries.size();
  if (count < 2 || entries[count - 2].target != kManagedFilesRel ||
      entries[count - 1].target != kInstalledStateRel)
    return std::unexpected(
        unsafe_transaction("State manifests должны завершать транзакцию в установленном порядке."));

  std::unordered_map<std::string_view, std::size_t> bundle_position;
  const auto& files = ctx.bundle.metadata.files;
  for (std::size_t i = 0; i < files.size(); ++i) bundle_position.emplace(files[i].path, i);

  std::unordered_set<std::string_view> seen;
  std::optional<std::size_t> last_position;
  for (std::size_t n = 0; n < count; ++n) {
    const auto& entry = entries[n];
    const bool state_manifest =
        entry.target == kManagedFilesRel || entry.target == kInstalledStateRel;
    const auto position = bundle_position.find(entry.target);
    if ((!state_manifest && position == bundle_position.end()) ||
        !seen.insert(entry.target).second || !entry_is_sound(entry, n))
      return std::unexpected(
          unsafe_transaction("Transaction journal содержит небезопасные пути или hashes."));
    if (!state_manifest) {
      if (last_position && position->second <= *last_position)
        return std::unexpected(
            unsafe_transaction("Managed-файлы в transaction journal записаны в неверном порядке."));
      last_position = position->second;
    }
    for (const auto& rel : {entry.prepared, entry.previous})
      if (auto checked = fs::resolve_relative_path("/", rel); !checked)
        return std::unexpected(checked.error());
  }
  return {};
}

// Complete when every target already holds its new content; nullopt-free: false means roll
// back.
Result<bool> is_complete(const std::filesystem::path& root, const TransactionJournal& journal) {
  for (const auto& entry : journal.entries) {
    auto target = fs::resolve_relative_path(root, entry.target);
    if (!target) return std::unexpected(target.error());
    auto status = platform::entry_status(*target);
    if (!status) {
      if (status.error().not_found()) return false;
      return std::unexpected(io_error(status.error().text));
    }
    if (status->is_link_or_directory())
      return std::unexpected(
          with_target("unsafe_transaction_target",
                      "Завершённая транзакция содержит небезопасный файл: ", entry.target));
    auto digest = digest_of(*target);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != entry.new_sha256) return false;
  }
  return true;
}

Result<void> remove_folder(const std::filesystem::path& folder) {
  if (auto removed = platform::remove_tree(folder); !removed)
    return std::unexpected(io_error(removed.error().text));
  return {};
}

Result<void> recover_one(const OperationContext& ctx, const std::filesystem::path& folder) {
  const auto journal_path = folder / "journal.json";
  auto status = platform::entry_status(journal_path);
  if (!status) {
    // The transaction never reached its journal, so nothing in the target was touched.
    if (status.error().not_found()) return remove_folder(folder);
    return std::unexpected(io_error(status.error().text));
  }
  if (status->is_link_or_directory())
    return std::unexpected(
        unsafe_transaction("Transaction journal заменён ссылкой или каталогом."));
  auto text = platform::read_file(journal_path);
  if (!text) return std::unexpected(io_error(text.error().text));
  auto journal = parse_journal(*text);
  if (!journal) return std::unexpected(journal.error());
  if (auto valid = validate_journal(ctx, *journal); !valid) return valid;

  auto state = read_installed_state(ctx.target.state_path, ctx.target.path_rule);
  if (!state) return std::unexpected(state.error());
  if (*state && (*state)->plugin_bundle_sha256 == journal->target_bundle_sha256) {
    auto complete = is_complete(ctx.target.root, *journal);
    if (!complete) return std::unexpected(complete.error());
    if (*complete) return remove_folder(folder);
  }
  if (auto rolled_back = rollback_transaction(ctx, folder, *journal); !rolled_back)
    return rolled_back;
  return remove_folder(folder);
}

}  // namespace

Result<void> rollback_transaction(const OperationContext& ctx, const std::filesystem::path& folder,
                                  const TransactionJournal& journal) {
  for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend(); ++entry)
    if (auto undone = rollback_entry(ctx.target.root, folder, *entry); !undone) return undone;
  return {};
}

Result<void> recover_transactions(const OperationContext& ctx) {
  const auto transactions = ctx.target.service_folder / "transactions";
  auto status = platform::entry_status(transactions);
  if (!status) {
    if (status.error().not_found()) return {};
    return std::unexpected(io_error(status.error().text));
  }
  if (!status->is_real_directory())
    return fail("unsafe_transaction_root", "Каталог транзакций заменён ссылкой или файлом.");
  auto listing = platform::list_directory(transactions);
  if (!listing) {
    if (listing.error().not_found()) return {};
    return std::unexpected(io_error(listing.error().text));
  }
  for (const auto& entry : *listing) {
    if (!entry.status.is_real_directory())
      return std::unexpected(
          unsafe_transaction("В каталоге транзакций найден неизвестный объект."));
    if (auto recovered = recover_one(ctx, transactions / entry.name); !recovered) return recovered;
  }
  return {};
}

Result<OpenedTarget> open_target(const OperationContext& ctx) {
  auto lock = acquire_operation_lock(ctx);
  if (!lock) return std::unexpected(lock.error());
  if (auto recovered = recover_transactions(ctx); !recovered)
    return std::unexpected(recovered.error());
  if (auto recovered = recover_removals(ctx); !recovered) return std::unexpected(recovered.error());
  auto scan = scan_target(ctx);
  if (!scan) return std::unexpected(scan.error());
  return OpenedTarget{std::move(*lock), std::move(*scan)};
}

Result<PluginStatus> read_status_locked(const OperationContext& ctx) {
  auto opened = open_target(ctx);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->scan.status);
}

}  // namespace kovrix::install
