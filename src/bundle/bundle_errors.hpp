// Every failure of the bundle module, one row each: locating the shipped bundle and reading a
// manifest, proving a folder against it, the skills and Claude-project snapshots. "io_error",
// "invalid_json" and the gate's "unsafe_path" pass through from below.
#pragma once

#include "base/error.hpp"

namespace kovrix::bundle {

// Locating the shipped bundle and reading its manifest.
inline constexpr ErrorRow kBundleFolderUnavailable{"resource_path_unavailable",
                                                   "Не удалось найти встроенный bundle: "};
inline constexpr ErrorRow kBundleManifestUnavailable{
    "resource_path_unavailable", "Не удалось найти manifest встроенного bundle: "};
inline constexpr ErrorRow kManifestNotFile{
    "invalid_bundle_metadata", "Manifest встроенного bundle не является обычным файлом."};
inline constexpr ErrorRow kUnsupportedSchema{"unsupported_bundle_schema",
                                             "Неподдерживаемая версия bundle schema: "};

// The contract.
// The bundle folder is a link or not a folder.
inline constexpr ErrorRow kUnsafeBundleRoot{"unsafe_bundle_root",
                                            "Каталог встроенного bundle небезопасен."};
inline constexpr ErrorRow kSourceProvenanceMismatch{
    "source_provenance_mismatch", "Source provenance в bundle metadata не совпадает с skills."};
inline constexpr ErrorRow kClaudeProvenanceMismatch{
    "claude_project_provenance_mismatch",
    "Provenance Claude-проекта в bundle metadata не совпадает со снапшотом."};
// The listed paths are not the expected list.
inline constexpr ErrorRow kFileListMismatch{
    "bundle_allowlist_mismatch", "Список файлов встроенного bundle не совпадает с allowlist."};
inline constexpr ErrorRow kFileNotAllowed{"bundle_allowlist_mismatch",
                                          "Файл не разрешён контрактом bundle: "};
// A listed file whose digest is not the one its snapshot manifest declares.
inline constexpr ErrorRow kSnapshotDigestMismatch{
    "skills_manifest_mismatch", "Контрольная сумма skill не совпадает с manifest: "};
// A link, a folder or an empty file where a listed file should be.
inline constexpr ErrorRow kInvalidBundleFile{"invalid_bundle_file",
                                             "Небезопасный или пустой файл bundle: "};
// A link or a file at a folder on the way to a listed file.
inline constexpr ErrorRow kBundlePathEscape{"bundle_path_escape",
                                            "Файл bundle выходит за пределы корня: "};
inline constexpr ErrorRow kBundleFileMismatch{"bundle_file_mismatch",
                                              "Контрольная сумма файла bundle не совпадает: "};
inline constexpr ErrorRow kBundleHashMismatch{
    "bundle_hash_mismatch", "Общая контрольная сумма встроенного bundle не совпадает."};
// marketplace.json, plugin.json or .mcp.json lacks one of the public values.
inline constexpr ErrorRow kInvalidBundleContract{
    "invalid_bundle_contract",
    "Встроенный marketplace не соответствует публичному контракту Kovrix."};

// The snapshots of the skills and of the Claude project.
inline constexpr ErrorRow kSkillsManifestNotFile{
    "invalid_skills_manifest", "Manifest встроенных skills не является обычным непустым файлом."};
inline constexpr ErrorRow kSkillsManifestShape{
    "invalid_skills_manifest",
    "Manifest встроенных skills должен использовать version 1 и содержать skills."};
inline constexpr ErrorRow kBadSkill{"invalid_skills_manifest", "Некорректное описание skill: "};
inline constexpr ErrorRow kBadSkillResource{"invalid_skills_manifest",
                                            "Некорректный ресурс skill: "};
// The skills lock does not match the skills the manifest lists.
inline constexpr ErrorRow kSkillsLockMismatch{
    "invalid_source_provenance", "Source provenance не совпадает с экспортированными skills."};
inline constexpr ErrorRow kClaudeManifestNotFile{
    "invalid_claude_project_manifest",
    "Manifest встроенного Claude-проекта не является обычным непустым файлом."};
inline constexpr ErrorRow kClaudeManifestShape{
    "invalid_claude_project_manifest",
    "Manifest Claude-проекта должен использовать version 1 и содержать files."};
inline constexpr ErrorRow kBadClaudeFile{"invalid_claude_project_manifest",
                                         "Некорректный файл Claude-проекта: "};
// The Claude project lock does not match the files the manifest lists.
inline constexpr ErrorRow kClaudeLockMismatch{
    "invalid_claude_project_provenance", "Provenance Claude-проекта не совпадает со снапшотом."};
// A Claude project file changed on disk after the bundle was proven.
inline constexpr ErrorRow kClaudeFileChanged{"bundle_file_mismatch",
                                             "Файл Claude-проекта изменился после проверки: "};
inline constexpr ErrorRow kClaudeProjectMissing{"claude_project_missing",
                                                "Bundle не содержит файлов Claude-проекта."};

}  // namespace kovrix::bundle
