// Every failure the content module makes, one row each, in the order of its steps: the feed and
// the release manifest, signatures, downloads, the cache, the update commands, unpacking into
// the cache; then the installer's own update. "io_error", "invalid_json" and the gate's codes
// pass through from below.
#pragma once

#include "base/error.hpp"
#include "base/minisign.hpp"

namespace kovrix::content {

// The feed settings and the signed release manifest.
inline constexpr ErrorRow kInvalidInstallerVersion{"invalid_installer_version",
                                                   "Версия установщика не соответствует SemVer."};
inline constexpr ErrorRow kInvalidFeedUrl{"invalid_content_feed", "Content feed URL некорректен."};
inline constexpr ErrorRow kKeyNotConfigured{
    "content_key_not_configured",
    "Этот build установщика не содержит public key для обновлений плагина."};
inline constexpr ErrorRow kInvalidSignatureUrl{"invalid_content_feed",
                                               "Content signature URL некорректен."};
inline constexpr ErrorRow kBadPluginVersion{"invalid_content_manifest",
                                            "Plugin version некорректна."};
inline constexpr ErrorRow kBadMinInstallerVersion{"invalid_content_manifest",
                                                  "min_installer_version некорректна."};
inline constexpr ErrorRow kBreaksManifestContract{
    "invalid_content_manifest", "Подписанный content manifest не соответствует контракту Kovrix."};
inline constexpr ErrorRow kBadBundleUrl{"invalid_content_manifest", "Bundle URL некорректен."};
inline constexpr ErrorRow kBreaksBundlePolicy{
    "invalid_content_manifest", "Bundle filename или URL не соответствует безопасной policy."};
// The version a check compares the release with.
inline constexpr ErrorRow kLocalVersionNotSemVer{
    "invalid_plugin_version", "Локальная версия плагина не соответствует SemVer."};

// Signatures, in the order they are checked.
inline constexpr ErrorRow kKeyCorrupt{"invalid_content_public_key",
                                      "Public key обновлений плагина повреждён."};
inline constexpr ErrorRow kKeyWrongLength{"invalid_content_public_key",
                                          "Public key обновлений плагина имеет неверную длину."};
inline constexpr ErrorRow kSignatureNotUtf8{"invalid_content_signature",
                                            "Подпись обновления не является UTF-8."};
inline constexpr ErrorRow kSignatureBadFormat{"invalid_content_signature",
                                              "Подпись обновления имеет неверный формат."};
inline constexpr ErrorRow kSignatureWrongLength{"invalid_content_signature",
                                                "Подпись обновления имеет неверную длину."};
// The key's bytes are no point of the curve.
inline constexpr ErrorRow kKeyNotAPoint{"invalid_content_public_key",
                                        "Public key обновлений плагина некорректен."};
inline constexpr ErrorRow kSignatureMismatch{
    "content_signature_mismatch",
    "Подпись обновления плагина не прошла проверку. Обновление не применено."};

// Downloads. The library's texts follow the two network rows; the status row is followed by
// the status code, its reason phrase and a full stop.
inline constexpr ErrorRow kClientFailed{"content_http_client_failed",
                                        "Не удалось подготовить HTTPS client: "};
inline constexpr ErrorRow kRequestFailed{"content_network_error",
                                         "Не удалось получить обновление плагина: "};
inline constexpr ErrorRow kHttpStatus{"content_http_error", "Content server вернул HTTP "};
inline constexpr ErrorRow kDownloadTooLarge{"content_download_too_large",
                                            "Ответ content server превышает допустимый размер."};
inline constexpr ErrorRow kBodyFailed{"content_network_error", "Загрузка обновления прервана: "};

// The cache and the active bundle.
inline constexpr ErrorRow kUnsafeCacheFile{"unsafe_content_cache",
                                           "Файл content cache имеет небезопасный тип или размер."};
// A link or a file where a folder of the cache should be.
inline constexpr ErrorRow kCacheReplaced{"unsafe_content_cache",
                                         "Content cache заменён ссылкой или файлом."};
inline constexpr ErrorRow kPointerType{"content_cache_corrupt",
                                       "Active cache pointer имеет небезопасный тип."};
inline constexpr ErrorRow kPointerJson{"content_cache_corrupt",
                                       "Active cache pointer содержит некорректный JSON."};
// The pointer parses but its values do not hold together.
inline constexpr ErrorRow kPointerInvalid{"content_cache_corrupt",
                                          "Active content cache повреждён. Повторите загрузку."};
inline constexpr ErrorRow kPointerMismatch{
    "content_cache_corrupt", "Active cache pointer не совпадает с подписанным manifest."};
inline constexpr ErrorRow kCachedArchiveCorrupt{"content_cache_corrupt",
                                                "Cached content bundle повреждён."};
// Any failure of loading the active release, its message following.
inline constexpr ErrorRow kCacheVerificationFailed{"content_cache_corrupt",
                                                   "Active content cache не прошёл проверку: "};
inline constexpr ErrorRow kCachedVersionInvalid{"content_cache_corrupt",
                                                "Cached plugin version некорректна."};
inline constexpr ErrorRow kEmbeddedVersionInvalid{"invalid_plugin_version",
                                                  "Embedded plugin version некорректна."};
inline constexpr ErrorRow kProvenanceMismatch{
    "content_provenance_mismatch", "Подписанный manifest не совпадает с provenance plugin bundle."};
inline constexpr ErrorRow kNoProvenance{"content_provenance_mismatch",
                                        "Plugin bundle не содержит source provenance."};

// The update commands.
inline constexpr ErrorRow kLocalVersionInvalid{"invalid_plugin_version",
                                               "Локальная версия плагина некорректна."};
inline constexpr ErrorRow kRemoteOlder{"content_downgrade_blocked",
                                       "Удалённый bundle старее проверенной локальной версии."};
inline constexpr ErrorRow kInstallerUpdateRequired{
    "installer_update_required", "Для этого плагина сначала обновите установщик."};
// A release equal to the local version while something is cached.
inline constexpr ErrorRow kRemoteNotNewer{
    "content_downgrade_blocked",
    "Удалённый bundle не новее локальной версии и не является проверенным cache."};
inline constexpr ErrorRow kBundleSizeMismatch{
    "content_size_mismatch", "Размер content bundle не совпадает с подписанным manifest."};
inline constexpr ErrorRow kBundleHashMismatch{
    "content_hash_mismatch", "SHA-256 content bundle не совпадает с подписанным manifest."};

// Unpacking a release into the cache. The reader hands paths as raw bytes, so every path can be
// judged: only its UTF-8 may be refused.
inline constexpr ErrorRow kDamagedEntry{"invalid_content_archive", "Повреждённая archive entry: "};
inline constexpr ErrorRow kTooManyEntries{"content_archive_limit",
                                          "В content archive слишком много файлов."};
inline constexpr ErrorRow kPathNotUtf8{"unsafe_content_archive", "Archive path не является UTF-8."};
inline constexpr ErrorRow kUnsafeEntryPath{"unsafe_content_archive",
                                           "Небезопасный путь в content archive: "};
inline constexpr ErrorRow kDuplicateEntry{"unsafe_content_archive", "Duplicate archive entry: "};
inline constexpr ErrorRow kSpecialEntry{"unsafe_content_archive",
                                        "Archive содержит ссылку или special file: "};
inline constexpr ErrorRow kEntryOutsideContract{"unsafe_content_archive",
                                                "Archive entry не разрешён bundle contract: "};
inline constexpr ErrorRow kOverUnpackLimits{
    "content_archive_limit", "Content archive превышает безопасные лимиты распаковки."};
inline constexpr ErrorRow kEntrySizeMismatch{"invalid_content_archive",
                                             "Размер archive entry не совпадает: "};
inline constexpr ErrorRow kNoBundleManifest{
    "invalid_content_archive", "Content archive не содержит plugin-bundle-files.json."};

// The installer's own update. The page sorts these texts by their words ("not configured",
// "network", "signature"); keep each kind's word in its text and out of the others'.
inline constexpr ErrorRow kUpdaterNotConfigured{
    "updater_not_configured",
    "the updater is not configured: this build carries no updater public key"};
inline constexpr ErrorRow kUpdaterNetworkError{
    "updater_network_error", "network error while contacting the update server: "};
// Followed by "HTTP " and the status.
inline constexpr ErrorRow kUpdaterHttpError{"updater_http_error", "the update server answered "};
// Any other failure of the updater: the text is all its own.
inline constexpr ErrorRow kUpdaterFailed{"updater_failed", ""};
inline constexpr ErrorRow kInvalidInstallerRelease{
    "invalid_installer_release", "the update server sent an invalid release document: "};
inline constexpr ErrorRow kPackageSignatureNotBase64{
    kInvalidUpdateSignature.code, "the release's package signature is not Base64 text"};
// The signed comment names another product, version or platform.
inline constexpr ErrorRow kSignedForAnotherRelease{kUpdateSignatureMismatch.code,
                                                   "the update signature is for another release"};
inline constexpr ErrorRow kSignedVersionNotNewer{
    kUpdateSignatureMismatch.code,
    "the update signature is for a version that is not newer than the running one"};
// A package that is no plain tree of files and folders, followed by why.
inline constexpr ErrorRow kPackageInvalid{"installer_package_invalid",
                                          "the update package cannot be unpacked: "};

}  // namespace kovrix::content
