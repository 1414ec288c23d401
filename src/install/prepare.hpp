// Prepare: puts the context's bundle into its install target. One algorithm installs a fresh
// target, repairs a damaged one and updates an older one: scan, ask for consent where the user
// could lose something, back up every existing file about to be replaced, stage the changed
// files and commit them with freshly written state manifests in one transaction.
//
// Files that already match the bundle are not touched; files the bundle does not list are
// never touched. A file the user changed is replaced only with `allow_modified` and only after
// its copy sits in `.kovrix-installer/backups/<UTC time>-<transaction id>/`, which nothing
// ever deletes.
//
// What an error leaves behind:
//   - consent refusals and "already in place": nothing is created, nothing logged;
//   - a failure while backing up or staging: the target's files are untouched; the
//     transaction folder (without a journal) is deleted by the next recovery, a backup folder
//     already made stays;
//   - a failed commit: the target as it was (transaction.hpp);
//   - a failure of the scan or the log after the commit: the error, with the new files in place.
#pragma once

#include <optional>

#include "base/error.hpp"
#include "install/operation_context.hpp"
#include "install/status.hpp"

namespace kovrix::install {

// What a prepare refuses, besides the errors of the steps it runs.
// The installed plugin is newer and allow_downgrade is not given.
inline constexpr ErrorRow kDowngradeConsentRequired{
    "downgrade_confirmation_required",
    "На компьютере подготовлена более новая версия. Понижение требует отдельного подтверждения."};
// Modified or unsafe files and allow_modified not given; the paths are the details.
inline constexpr ErrorRow kModifiedConsentRequired{
    "modified_files_confirmation_required", "Найдены изменённые файлы. Они не были перезаписаны."};
// + path: a file to back up is a link or a folder.
inline constexpr ErrorRow kUnsafeModifiedFile{"unsafe_modified_file",
                                              "Нельзя безопасно создать backup: "};
// + path: a staged plugin file does not have the bundle's SHA-256 and size.
inline constexpr ErrorRow kStagingFailed{"staging_validation_failed",
                                         "Проверка staging не прошла: "};

struct PrepareConsent {
  bool allow_modified = false;   // modified files and non-files at plugin paths may be replaced
  bool allow_downgrade = false;  // a bundle older than the installed plugin may replace it
};

// Runs the whole frame under the target's operation lock: recovery, scan, consent checks,
// backups, staging, commit, scan again, one log record.
Result<OperationOutcome> prepare_target(const OperationContext& ctx, PrepareConsent consent);

// Whether the target's installed-state.json is a regular file (not missing, not a link, not a
// folder). Looks without creating or locking anything.
bool has_installed_state(const InstallTarget& target);

// prepare_target without consents, but only for a target that has a regular
// installed-state.json; otherwise nullopt and the target is not touched at all (not even the
// lock file is created).
std::optional<Result<OperationOutcome>> prepare_if_installed(const OperationContext& ctx);

}  // namespace kovrix::install
