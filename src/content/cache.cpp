#include "content/cache.hpp"

#include <cerrno>
#include <compare>
#include <utility>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/json.hpp"
#include "base/semver.hpp"
#include "content/signature.hpp"
#include "fs/gate.hpp"
#include "fs/safe_paths.hpp"
#include "platform/files.hpp"

namespace kovrix {
namespace {

namespace fsys = std::filesystem;

// The cache's error vocabulary.
constexpr std::string_view kUnsafeCache = "unsafe_content_cache";
constexpr std::string_view kCacheCorrupt = "content_cache_corrupt";
constexpr std::string_view kProvenanceMismatch = "content_provenance_mismatch";
constexpr std::string_view kUnsafeFileText =
    "Файл content cache имеет небезопасный тип или размер.";
constexpr std::string_view kReplacedFolderText = "Content cache заменён ссылкой или файлом.";
constexpr std::string_view kPointerTypeText = "Active cache pointer имеет небезопасный тип.";
constexpr std::string_view kPointerJsonText = "Active cache pointer содержит некорректный JSON.";
constexpr std::string_view kPointerInvalidText =
    "Active content cache повреждён. Повторите загрузку.";
constexpr std::string_view kPointerMismatchText =
    "Active cache pointer не совпадает с подписанным manifest.";
constexpr std::string_view kArchiveCorruptText = "Cached content bundle повреждён.";
constexpr std::string_view kVerificationFailedText = "Active content cache не прошёл проверку: ";
constexpr std::string_view kCachedVersionText = "Cached plugin version некорректна.";
constexpr std::string_view kEmbeddedVersionText = "Embedded plugin version некорректна.";
constexpr std::string_view kProvenanceText =
    "Подписанный manifest не совпадает с provenance plugin bundle.";
constexpr std::string_view kNoProvenanceText = "Plugin bundle не содержит source provenance.";

using fs::fail_io;

InstallerError verification_failed(const InstallerError& inner) {
  return make_error(std::string(kCacheCorrupt),
                    std::string(kVerificationFailedText) + inner.message);
}

fsys::path pointer_path(const ContentUpdateSettings& settings) {
  return cache_folder(settings) / kActivePointerName;
}

// The pointer's status for a reader: none when it is missing; a link or folder is refused.
Result<std::optional<platform::EntryStatus>> pointer_status(const fsys::path& pointer) {
  auto status = platform::entry_status(pointer);
  if (!status) {
    if (status.error().not_found()) return std::nullopt;
    return fail_io(status.error());
  }
  if (status->is_link_or_directory()) return fail(kCacheCorrupt, kPointerTypeText);
  return *status;
}

Result<bool> entry_exists(const fsys::path& path) {
  auto status = platform::entry_status(path);
  if (status) return true;
  if (status.error().not_found()) return false;
  return fail_io(status.error());
}

Result<ActiveCache> parse_active_cache(std::string_view bytes) {
  auto parse = [&]() -> Result<ActiveCache> {
    auto document = parse_json(bytes);
    if (!document) return std::unexpected(document.error());
    auto object = JsonObject::from(*document);
    if (!object) return std::unexpected(object.error());
    ActiveCache record;
    auto schema = object->u32("schema_version");
    auto version = object->text("plugin_version");
    auto sha = object->text("archive_sha256");
    auto directory = object->text("directory");
    if (!schema) return std::unexpected(schema.error());
    if (!version) return std::unexpected(version.error());
    if (!sha) return std::unexpected(sha.error());
    if (!directory) return std::unexpected(directory.error());
    if (auto done = object->finish(); !done) return std::unexpected(done.error());
    record.schema_version = *schema;
    record.plugin_version = std::move(*version);
    record.archive_sha256 = std::move(*sha);
    record.directory = std::move(*directory);
    return record;
  };
  auto record = parse();
  if (!record) return fail(kCacheCorrupt, kPointerJsonText);
  const bool valid = record->schema_version == 1 &&
                     parse_semver(record->plugin_version).has_value() &&
                     is_lower_hex(record->archive_sha256, 64) &&
                     record->directory == record->plugin_version + "-" + record->archive_sha256;
  if (!valid) return fail(kCacheCorrupt, kPointerInvalidText);
  return record;
}

}  // namespace

fsys::path cache_folder(const ContentUpdateSettings& settings) {
  return settings.app_data_folder / kCacheFolderName;
}

std::string release_directory_name(const PluginContentRelease& release) {
  return release.plugin.version + "-" + release.bundle.sha256;
}

ActiveCache active_record_for(const PluginContentRelease& release) {
  return ActiveCache{1, release.plugin.version, release.bundle.sha256,
                     release_directory_name(release)};
}

std::string serialize_active_cache(const ActiveCache& record) {
  auto text = [](const std::string& value) { return to_compact_json(Json(value)); };
  return "{\n  \"schema_version\": " + std::to_string(record.schema_version) +
         ",\n  \"plugin_version\": " + text(record.plugin_version) +
         ",\n  \"archive_sha256\": " + text(record.archive_sha256) +
         ",\n  \"directory\": " + text(record.directory) + "\n}";
}

Result<std::string> read_cache_file(const fsys::path& path, std::uint64_t limit) {
  // Its folder is opened without following a link there, the file as a name in it.
  auto folder = fs::Root::open(
      path.parent_path(), make_error(std::string(kUnsafeCache), std::string(kReplacedFolderText)));
  if (!folder) return std::unexpected(folder.error());
  const std::string name = path.filename().string();
  auto status = folder->status(name);
  if (!status) return std::unexpected(status.error());
  if (!*status) return fail_io(platform::SysError{ENOENT, "No such file or directory"});
  if (!(*status)->regular || (*status)->size == 0 || (*status)->size > limit)
    return fail(kUnsafeCache, kUnsafeFileText);
  return folder->read(name, limit);
}

Result<void> ensure_cache_directory(const fsys::path& path) {
  if (auto created = platform::create_directories(path); !created) {
    // A file or link in the way is reported as such below, not as the OS's complaint.
    if (auto status = platform::entry_status(path); status && !status->is_real_directory())
      return fail(kUnsafeCache, kReplacedFolderText);
    return fail_io(created.error());
  }
  auto status = platform::entry_status(path);
  if (!status) return fail_io(status.error());
  if (!status->is_real_directory()) return fail(kUnsafeCache, kReplacedFolderText);
  return {};
}

Result<void> write_cache_file(const fsys::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto ensured = ensure_cache_directory(path.parent_path()); !ensured) return ensured;
  }
  if (auto written = platform::create_new_file(path, bytes); !written)
    return fail_io(written.error());
  return {};
}

Result<void> recover_active_pointer(const ContentUpdateSettings& settings) {
  const fsys::path pointer = pointer_path(settings);
  const fsys::path previous = cache_folder(settings) / kPreviousPointerName;
  auto has_previous = entry_exists(previous);
  if (!has_previous) return std::unexpected(has_previous.error());
  if (!*has_previous) return {};
  auto has_pointer = entry_exists(pointer);
  if (!has_pointer) return std::unexpected(has_pointer.error());
  if (!*has_pointer) {
    if (auto renamed = platform::rename_entry(previous, pointer); !renamed)
      return fail_io(renamed.error());
    return {};
  }
  if (auto removed = platform::remove_file(previous); !removed) return fail_io(removed.error());
  return {};
}

Result<void> replace_active_pointer(const ContentUpdateSettings& settings,
                                    const ActiveCache& record) {
  const std::string bytes = serialize_active_cache(record);
  const fsys::path folder = cache_folder(settings);
  if (auto ensured = ensure_cache_directory(folder); !ensured) return ensured;
  auto uuid = new_uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  const fsys::path temporary = folder / ("active.tmp-" + *uuid);
  const fsys::path pointer = folder / kActivePointerName;
  const fsys::path previous = folder / kPreviousPointerName;
  auto drop_temporary = [&] { (void)platform::remove_file(temporary); };
  if (auto written = write_cache_file(temporary, bytes); !written) {
    // A write or flush that failed leaves the file it created.
    drop_temporary();
    return written;
  }

  if (auto recovered = recover_active_pointer(settings); !recovered) {
    drop_temporary();
    return recovered;
  }
  auto had_pointer = entry_exists(pointer);
  if (!had_pointer) {
    drop_temporary();
    return std::unexpected(had_pointer.error());
  }
  if (*had_pointer) {
    if (auto moved = platform::rename_entry(pointer, previous); !moved) {
      drop_temporary();
      return fail_io(moved.error());
    }
  }
  if (auto placed = platform::rename_entry(temporary, pointer); !placed) {
    if (entry_exists(previous).value_or(false) && !entry_exists(pointer).value_or(true))
      (void)platform::rename_entry(previous, pointer);
    drop_temporary();
    return fail_io(placed.error());
  }
  auto has_previous = entry_exists(previous);
  if (!has_previous) return std::unexpected(has_previous.error());
  if (*has_previous) {
    if (auto removed = platform::remove_file(previous); !removed) return fail_io(removed.error());
  }
  return {};
}

Result<std::optional<ActiveCache>> read_active_pointer(const ContentUpdateSettings& settings) {
  if (auto recovered = recover_active_pointer(settings); !recovered)
    return std::unexpected(recovered.error());
  const fsys::path pointer = pointer_path(settings);
  auto status = pointer_status(pointer);
  if (!status) return std::unexpected(status.error());
  if (!*status) return std::nullopt;
  auto bytes = platform::read_file(pointer);
  if (!bytes) return fail_io(bytes.error());
  auto record = parse_active_cache(*bytes);
  if (!record) return std::unexpected(record.error());
  return std::move(*record);
}

Result<bool> active_pointer_exists(const ContentUpdateSettings& settings) {
  if (auto recovered = recover_active_pointer(settings); !recovered)
    return std::unexpected(recovered.error());
  auto status = pointer_status(pointer_path(settings));
  if (!status) return std::unexpected(status.error());
  return status->has_value();
}

Result<std::optional<fsys::path>> invalidate_active_pointer(const ContentUpdateSettings& settings) {
  const fsys::path pointer = pointer_path(settings);
  auto status = pointer_status(pointer);
  if (!status) return std::unexpected(status.error());
  if (!*status) return std::nullopt;
  auto uuid = new_uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  fsys::path aside = cache_folder(settings) / ("active.invalid-" + *uuid + ".json");
  if (auto moved = platform::rename_entry(pointer, aside); !moved) return fail_io(moved.error());
  return aside;
}

Result<bundle::VerifiedBundle> load_cached_bundle(const ContentUpdateSettings& settings,
                                                  const ActiveCache& record) {
  auto directory = fs::resolve_relative_path(cache_folder(settings), record.directory);
  if (!directory) return std::unexpected(directory.error());
  const fsys::path& d = *directory;

  auto manifest = read_cache_file(d / kReleaseManifestName, kLargestManifest);
  if (!manifest) return std::unexpected(manifest.error());
  auto manifest_sig = read_cache_file(d / kReleaseSignatureName, kLargestSignatureFile);
  if (!manifest_sig) return std::unexpected(manifest_sig.error());
  if (auto ok = verify_content_signature(settings.content_public_key, *manifest, *manifest_sig);
      !ok)
    return std::unexpected(ok.error());
  auto release = parse_release_manifest(*manifest);
  if (!release) return std::unexpected(release.error());
  if (auto valid = validate_release(settings, *release); !valid)
    return std::unexpected(valid.error());
  if (release->plugin.version != record.plugin_version ||
      release->bundle.sha256 != record.archive_sha256)
    return fail(kCacheCorrupt, kPointerMismatchText);

  auto archive = read_cache_file(d / kArchiveName, kLargestBundleArchive);
  if (!archive) return std::unexpected(archive.error());
  auto archive_sig = read_cache_file(d / kArchiveSignatureName, kLargestSignatureFile);
  if (!archive_sig) return std::unexpected(archive_sig.error());
  if (archive->size() != release->bundle.size || sha256_hex(*archive) != release->bundle.sha256)
    return fail(kCacheCorrupt, kArchiveCorruptText);
  if (auto ok = verify_content_signature(settings.content_public_key, *archive, *archive_sig); !ok)
    return std::unexpected(ok.error());

  auto loaded =
      bundle::load_verified_bundle(d / bundle::kBundleFolderName, d / bundle::kBundleManifestName);
  if (!loaded) return std::unexpected(loaded.error());
  loaded->origin = bundle::BundleOrigin::remote;
  loaded->content_key_id = release->key_id;
  if (auto checked = check_bundle_provenance(*release, *loaded); !checked)
    return std::unexpected(checked.error());
  return std::move(*loaded);
}

Result<std::optional<bundle::VerifiedBundle>> find_cached_release(
    const ContentUpdateSettings& settings, const PluginContentRelease& release) {
  auto record = read_active_pointer(settings);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::nullopt;
  if ((*record)->plugin_version != release.plugin.version ||
      (*record)->archive_sha256 != release.bundle.sha256)
    return std::nullopt;
  auto loaded = load_cached_bundle(settings, **record);
  if (!loaded) return std::unexpected(verification_failed(loaded.error()));
  return std::move(*loaded);
}

Result<void> check_bundle_provenance(const PluginContentRelease& release,
                                     const bundle::VerifiedBundle& bundle) {
  const auto& metadata = bundle.metadata;
  if (release.plugin.version != metadata.plugin_version ||
      release.source.repository != metadata.source.repository ||
      release.source.commit != metadata.source.commit ||
      release.source.skills_tree_sha256 != metadata.source.skills_tree_sha256)
    return fail(kProvenanceMismatch, kProvenanceText);
  auto lock = fs::resolve_relative_path(bundle.folder, bundle::kSkillsLockPath);
  if (!lock) return std::unexpected(lock.error());
  auto status = platform::entry_status(*lock);
  if (!status) return fail_io(status.error());
  if (status->is_link_or_directory()) return fail(kProvenanceMismatch, kNoProvenanceText);
  return {};
}

Result<bundle::VerifiedBundle> choose_active_bundle(const ContentUpdateSettings& settings,
                                                    bundle::VerifiedBundle shipped) {
  auto record = read_active_pointer(settings);
  if (!record) return std::unexpected(record.error());
  if (!*record) return shipped;
  auto cached = load_cached_bundle(settings, **record);
  if (!cached) return std::unexpected(verification_failed(cached.error()));
  auto cached_version = parse_semver(cached->metadata.plugin_version);
  if (!cached_version) return fail(kCacheCorrupt, kCachedVersionText);
  auto shipped_version = parse_semver(shipped.metadata.plugin_version);
  if (!shipped_version) return fail("invalid_plugin_version", kEmbeddedVersionText);
  if (compare_semver(*cached_version, *shipped_version) == std::strong_ordering::less)
    return shipped;
  return std::move(*cached);
}

}  // namespace kovrix
