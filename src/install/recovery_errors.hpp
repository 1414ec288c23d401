// What recovery (recovery.hpp) and the rollback (rollback.hpp) refuse, besides
// "invalid_json" (a journal that does not read as one) and "io_error".
#pragma once

#include "base/error.hpp"

namespace kovrix::install {

// The transactions folder is a link or no folder.
inline constexpr ErrorRow kUnsafeTransactionRoot{"unsafe_transaction_root",
                                                 "Каталог транзакций заменён ссылкой или файлом."};
// Something other than a real folder in the transactions folder.
inline constexpr ErrorRow kUnknownTransactionEntry{
    "unsafe_transaction", "В каталоге транзакций найден неизвестный объект."};
inline constexpr ErrorRow kJournalReplaced{"unsafe_transaction",
                                           "Transaction journal заменён ссылкой или каталогом."};
inline constexpr ErrorRow kUnsupportedTransactionSchema{
    "unsupported_transaction_schema",
    "Нельзя безопасно восстановить неизвестную версию транзакции."};
// target_bundle_sha256 is not 64 lower-case hex characters.
inline constexpr ErrorRow kJournalBadBundleSha{
    "unsafe_transaction", "Transaction journal содержит некорректный bundle SHA-256."};
// Fewer than two entries, or the last two are not the state manifests in their order.
inline constexpr ErrorRow kJournalManifestsOrder{
    "unsafe_transaction", "State manifests должны завершать транзакцию в установленном порядке."};
// An entry breaks a rule of its own.
inline constexpr ErrorRow kJournalUnsafeEntry{
    "unsafe_transaction", "Transaction journal содержит небезопасные пути или hashes."};
// + target: a target of an apparently complete transaction is a link or a folder.
inline constexpr ErrorRow kUnsafeCompletedTarget{
    "unsafe_transaction_target", "Завершённая транзакция содержит небезопасный файл: "};
// + target: the old content moved aside is a link or a folder.
inline constexpr ErrorRow kRollbackUnsafePrevious{"rollback_unsafe_previous",
                                                  "Rollback backup небезопасен: "};
// + target: the old content moved aside does not have previous_sha256.
inline constexpr ErrorRow kRollbackChangedPrevious{"rollback_unsafe_previous",
                                                   "Rollback обнаружил изменённый backup: "};
// + target: the target is a link or a folder.
inline constexpr ErrorRow kRollbackUnsafeTarget{"rollback_unsafe_target",
                                                "Rollback остановлен на небезопасном пути: "};
// + target: old content neither aside nor in place.
inline constexpr ErrorRow kRollbackMissingPrevious{"rollback_missing_previous",
                                                   "Rollback не нашёл исходный файл: "};

}  // namespace kovrix::install
