/*
 * Keeps downloaded releases on disk and a small pointer file that says which one is active.
 * Writers put a release folder in place first and then swap the pointer through a temporary and a
 * previous name; readers of the pointer first repair a swap that was cut short, then parse it. The
 * record they get proves nothing by itself: load_cached_bundle checks the folder it names against
 * signatures and hashes before a bundle is answered. Functions that touch the pointer's names take
 * the one lock of hold_cache_names, so they must not call one another while holding it.
 */
#include "content/cache.hpp"

#include <compare>
#include <utility>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/json.hpp"
#include "base/semver.hpp"
#include "content/content_errors.hpp"
#include "content/signature.hpp"
#include "fs/gate.hpp"
#include "fs/relative_path.hpp"
#include "fs/safe_paths.hpp"

namespace kovrix::content {
namespace {

namespace fsys = std::filesystem;

// Callers get one kind of error for a cached release that does not verify, with the message and
// details of the real cause carried along.
InstallerError verification_failed(const InstallerError& inner) {
  InstallerError wrapped = kCacheVerificationFailed(inner.message);
  wrapped.details = inner.details;
  return wrapped;
}

// A link or a file at a folder of a path in the cache is the cache's own refusal, not the
// target engine's: the gate's unsafe_parent becomes unsafe_content_cache naming the path.
InstallerError cache_error(const fs::Root& cache, InstallerError error, std::string_view rel) {
  if (!fs::kUnsafeParent.is(error)) return error;
  return cache.naming(kCacheReplaced(), rel);
}

// The cache folder when it exists; a link or a file in its place is refused.
Result<std::optional<fs::Root>> open_existing_cache(const ContentUpdateSettings& settings) {
  return fs::Root::open_if_exists(cache_folder(settings), kCacheReplaced());
}

// The pointer's status for a reader: none when it is missing; a link or folder is refused.
Result<std::optional<fs::EntryStatus>> pointer_status(const fs::Root& cache) {
  auto status = cache.status(kActivePointerName);
  if (!status) return std::unexpected(status.error());
  if (*status && (*status)->is_link_or_directory())
    return std::unexpected(cache.naming(kPointerType(), kActivePointerName));
  return status;
}

// Anything under the name counts, a link or a folder too. A status that cannot be read is an
// error, not an answer of false.
Result<bool> entry_exists(const fs::Root& cache, std::string_view name) {
  auto status = cache.status(name);
  if (!status) return std::unexpected(status.error());
  return status->has_value();
}

// Repairs a swap by replace_active_pointer that stopped halfway; the caller holds the names lock.
// Only the previous file present: the swap stopped between its two renames, so the old pointer
// goes back. Both present: the new pointer had arrived, so the old one is deleted. No previous
// file: nothing to do.
Result<void> recover_pointer_in(const fs::Root& cache) {
  auto has_previous = entry_exists(cache, kPreviousPointerName);
  if (!has_previous) return std::unexpected(has_previous.error());
  if (!*has_previous) return {};
  auto has_pointer = entry_exists(cache, kActivePointerName);
  if (!has_pointer) return std::unexpected(has_pointer.error());
  if (!*has_pointer) return cache.rename(kPreviousPointerName, kActivePointerName);
  return cache.remove_file(kPreviousPointerName);
}

// Parsing has two stages: the inner lambda reads the fields, then the values are checked against
// each other. Each stage has one error of its own.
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
  // Whatever went wrong in the JSON, from bad syntax to a missing field, becomes the same error;
  // the inner reason is dropped.
  auto record = parse();
  if (!record) return kPointerJson.fail();
  // The directory must be exactly the version, a hyphen and the 64 lower-case hex digits, such as
  // "1.2.0-" followed by the hash. The pointer therefore cannot name a folder of its own choosing,
  // and its three texts cannot disagree.
  const bool valid = record->schema_version == 1 &&
                     parse_semver(record->plugin_version).has_value() &&
                     is_lower_hex(record->archive_sha256, 64) &&
                     record->directory == record->plugin_version + "-" + record->archive_sha256;
  if (!valid) return kPointerInvalid.fail();
  return record;
}

}  // namespace

// One mutex for the whole process; the caller keeps the returned lock for as long as its names
// must stay put. It is not recursive, so a thread that holds it must not ask again. That is why
// recover_pointer_in and pointer_status leave locking to their callers.
std::unique_lock<std::mutex> hold_cache_names() {
  static std::mutex names;
  return std::unique_lock(names);
}

fsys::path cache_folder(const ContentUpdateSettings& settings) {
  return settings.app_data_folder / kCacheFolderName;
}

// With the hash in the name, two archives of the same version get separate folders.
// parse_active_cache checks for this same form, so the two must change together.
std::string release_directory_name(const PluginContentRelease& release) {
  return release.plugin.version + "-" + release.bundle.sha256;
}

// The 1 is the schema version, the only one parse_active_cache accepts.
ActiveCache active_record_for(const PluginContentRelease& release) {
  return ActiveCache{1, release.plugin.version, release.bundle.sha256,
                     release_directory_name(release)};
}

// Laid out by hand to fix the field order and the two-space indent. Each text still passes through
// the JSON writer, which adds the quotes and any escapes.
std::string serialize_active_cache(const ActiveCache& record) {
  auto text = [](const std::string& value) { return to_compact_json(Json(value)); };
  return "{\n  \"schema_version\": " + std::to_string(record.schema_version) +
         ",\n  \"plugin_version\": " + text(record.plugin_version) +
         ",\n  \"archive_sha256\": " + text(record.archive_sha256) +
         ",\n  \"directory\": " + text(record.directory) + "\n}";
}

// Reads one file of a release folder and refuses anything but a regular file of 1 to limit bytes,
// the limit itself included.
Result<std::string> read_cache_file(const fs::Root& folder, std::string_view rel,
                                    std::uint64_t limit) {
  auto status = folder.require(rel);
  if (!status) return std::unexpected(cache_error(folder, status.error(), rel));
  if (!status->regular || status->size == 0 || status->size > limit)
    return std::unexpected(folder.naming(kUnsafeCacheFile(), rel));
  // The limit is passed again because the size above was taken before the read, and the file may
  // have changed since.
  auto bytes = folder.read(rel, limit);
  if (!bytes) return std::unexpected(cache_error(folder, bytes.error(), rel));
  return bytes;
}

Result<fs::Root> open_cache_folder(const ContentUpdateSettings& settings) {
  const fsys::path folder = cache_folder(settings);
  // What stands there decides: a real folder is fine however the creation went.
  auto ensured = fs::ensure_directory(folder);
  InstallerError refused = kCacheReplaced();
  // The path is added by hand here because no opened root exists yet that could name it.
  refused.details.push_back(path_text(folder));
  auto opened = fs::Root::open(folder, refused);
  // The result of opening is answered when it worked, when something else stands in the folder's
  // place, or when creation had succeeded. What remains is a folder that could be neither created
  // nor opened, and there the creation's error tells more.
  if (opened || kCacheReplaced.is(opened.error()) || ensured) return opened;
  return std::unexpected(ensured.error());
}

// Creates the folder if needed and answers it opened, so that callers go on from that root and not
// from a path. A link or file in its place is reported as the cache's own refusal.
Result<fs::Root> ensure_cache_directory(const fs::Root& folder, std::string_view rel) {
  if (auto made = folder.ensure_directory(rel); !made) {
    if (!fs::kFolderReplaced.is(made.error()))
      return std::unexpected(cache_error(folder, made.error(), rel));
    return std::unexpected(folder.naming(kCacheReplaced(), rel));
  }
  return folder.open_folder(rel, kCacheReplaced());
}

Result<void> write_cache_file(const fs::Root& folder, std::string_view rel,
                              std::string_view bytes) {
  // For "a/b/c.txt" the folder "a/b" is created and opened, then the function calls itself there
  // with "c.txt". That name has no parent, so the second call goes straight to the write.
  if (const auto above = fs::parent(rel); !above.empty()) {
    auto parent = ensure_cache_directory(folder, above);
    if (!parent) return std::unexpected(parent.error());
    return write_cache_file(*parent, fs::leaf(rel), bytes);
  }
  if (auto written = folder.write_new(rel, bytes); !written)
    return std::unexpected(cache_error(folder, written.error(), rel));
  return {};
}

Result<void> recover_active_pointer(const ContentUpdateSettings& settings) {
  const auto turn = hold_cache_names();
  auto cache = open_existing_cache(settings);
  if (!cache) return std::unexpected(cache.error());
  // Without a cache folder there is nothing to repair, and none is created for it.
  if (!*cache) return {};
  return recover_pointer_in(**cache);
}

// Swaps the pointer in steps that recover_pointer_in can finish or undo: write a temporary file,
// move the current pointer to the previous name, move the temporary into place, delete the
// previous one. At each point a whole old or new record is on disk.
Result<void> replace_active_pointer(const ContentUpdateSettings& settings,
                                    const ActiveCache& record) {
  const auto turn = hold_cache_names();
  const std::string bytes = serialize_active_cache(record);
  auto opened = open_cache_folder(settings);
  if (!opened) return std::unexpected(opened.error());
  const fs::Root& cache = *opened;
  auto uuid = new_uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  // The new record is written in full under a name no reader looks at, so a failed write leaves
  // the current pointer as it was.
  const std::string temporary = "active.tmp-" + *uuid;
  auto drop_temporary = [&] { (void)cache.remove_file(temporary); };
  if (auto written = write_cache_file(cache, temporary, bytes); !written) {
    // A write or flush that failed leaves the file it created.
    drop_temporary();
    return written;
  }

  // Clears up an earlier interrupted swap first. Otherwise a leftover could occupy the previous
  // name that the rename below needs, or an old pointer waiting there would be missed.
  if (auto recovered = recover_pointer_in(cache); !recovered) {
    drop_temporary();
    return recovered;
  }
  auto had_pointer = entry_exists(cache, kActivePointerName);
  if (!had_pointer) {
    drop_temporary();
    return std::unexpected(had_pointer.error());
  }
  // On the first install there is no pointer, and the step is skipped.
  if (*had_pointer) {
    if (auto moved = cache.rename(kActivePointerName, kPreviousPointerName); !moved) {
      drop_temporary();
      return moved;
    }
  }
  if (auto placed = cache.rename(temporary, kActivePointerName); !placed) {
    // Puts the old pointer back, but only when it is known to be aside and the active name is
    // known to be free. The two defaults make an unreadable status count against the rename, so
    // nothing is moved on a guess.
    if (entry_exists(cache, kPreviousPointerName).value_or(false) &&
        !entry_exists(cache, kActivePointerName).value_or(true))
      (void)cache.rename(kPreviousPointerName, kActivePointerName);
    drop_temporary();
    return placed;
  }
  // The new pointer is active from here on, even if an error is answered below. A previous file
  // that stays behind is removed by the next recovery.
  auto has_previous = entry_exists(cache, kPreviousPointerName);
  if (!has_previous) return std::unexpected(has_previous.error());
  if (*has_previous) return cache.remove_file(kPreviousPointerName);
  return {};
}

// None means that there is no cache folder or no pointer in it. A pointer that exists but does not
// parse is an error, so a damaged record is not mistaken for an empty cache.
Result<std::optional<ActiveCache>> read_active_pointer(const ContentUpdateSettings& settings) {
  const auto turn = hold_cache_names();
  auto cache = open_existing_cache(settings);
  if (!cache) return std::unexpected(cache.error());
  if (!*cache) return std::nullopt;
  // Must come before the lookup: after a swap that stopped halfway the active name is empty, and
  // the reader would answer none although the old record is still there.
  if (auto recovered = recover_pointer_in(**cache); !recovered)
    return std::unexpected(recovered.error());
  auto status = pointer_status(**cache);
  if (!status) return std::unexpected(status.error());
  if (!*status) return std::nullopt;
  auto bytes = (*cache)->read(kActivePointerName);
  if (!bytes) return std::unexpected(bytes.error());
  auto record = parse_active_cache(*bytes);
  if (!record) return std::unexpected(record.error());
  return std::move(*record);
}

// Tells only whether a pointer file is there. Its content is not read, so a record that does not
// parse still answers true.
Result<bool> active_pointer_exists(const ContentUpdateSettings& settings) {
  const auto turn = hold_cache_names();
  auto cache = open_existing_cache(settings);
  if (!cache) return std::unexpected(cache.error());
  if (!*cache) return false;
  if (auto recovered = recover_pointer_in(**cache); !recovered)
    return std::unexpected(recovered.error());
  auto status = pointer_status(**cache);
  if (!status) return std::unexpected(status.error());
  return status->has_value();
}

// Takes the pointer out of use by renaming it, which keeps its bytes on disk. Answers the full new
// path, or none when there was no pointer to move. The release folder it names is left alone.
Result<std::optional<fsys::path>> invalidate_active_pointer(const ContentUpdateSettings& settings) {
  const auto turn = hold_cache_names();
  auto cache = open_existing_cache(settings);
  if (!cache) return std::unexpected(cache.error());
  if (!*cache) return std::nullopt;
  auto status = pointer_status(**cache);
  if (!status) return std::unexpected(status.error());
  if (!*status) return std::nullopt;
  auto uuid = new_uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  const std::string aside = "active.invalid-" + *uuid + ".json";
  if (auto moved = (*cache)->rename(kActivePointerName, aside); !moved)
    return std::unexpected(moved.error());
  return (*cache)->path() / path_from_text(aside);
}

// Proves a release folder from the outside in: signed manifest, the rules for a release, agreement
// with the pointer, archive, and last the unpacked files. Each step relies on the one before, so
// the order matters. It takes no lock, which lets callers use it with or without the pointer.
Result<bundle::VerifiedBundle> load_cached_bundle(const ContentUpdateSettings& settings,
                                                  const ActiveCache& record) {
  // The record's directory is checked as a relative path before it is used to open anything.
  if (auto checked = fs::resolve_relative_path(cache_folder(settings), record.directory); !checked)
    return std::unexpected(checked.error());
  auto cache = fs::Root::open(cache_folder(settings), kCacheReplaced());
  if (!cache) return std::unexpected(cache.error());
  // The release folder is read through its own descriptor: a link in its place is refused, and
  // one swapped in while it is read is never followed.
  auto opened = cache->open_folder(record.directory, kCacheReplaced());
  if (!opened) return std::unexpected(cache_error(*cache, opened.error(), record.directory));
  const fs::Root& release_folder = *opened;

  auto manifest = read_cache_file(release_folder, kReleaseManifestName, kLargestManifest);
  if (!manifest) return std::unexpected(manifest.error());
  auto manifest_sig = read_cache_file(release_folder, kReleaseSignatureName, kLargestSignatureFile);
  if (!manifest_sig) return std::unexpected(manifest_sig.error());
  // The signature is checked over the raw bytes before they are parsed, so the values used below
  // come from a manifest that was proven first.
  if (auto ok = verify_content_signature(settings.content_public_key, *manifest, *manifest_sig);
      !ok)
    return std::unexpected(ok.error());
  auto release = parse_release_manifest(*manifest);
  if (!release) return std::unexpected(release.error());
  if (auto valid = validate_release(settings, *release); !valid)
    return std::unexpected(valid.error());
  // The pointer carries no signature, so its version and hash count only if the signed manifest
  // says the same. A pointer for 1.2.0 over a folder holding 1.3.0 fails here.
  if (release->plugin.version != record.plugin_version ||
      release->bundle.sha256 != record.archive_sha256)
    return kPointerMismatch.fail();

  auto archive = read_cache_file(release_folder, kArchiveName, kLargestBundleArchive);
  if (!archive) return std::unexpected(archive.error());
  auto archive_sig = read_cache_file(release_folder, kArchiveSignatureName, kLargestSignatureFile);
  if (!archive_sig) return std::unexpected(archive_sig.error());
  // The length is compared first; the hash is computed only when it matches.
  if (archive->size() != release->bundle.size || sha256_hex(*archive) != release->bundle.sha256)
    return kCachedArchiveCorrupt.fail();
  if (auto ok = verify_content_signature(settings.content_public_key, *archive, *archive_sig); !ok)
    return std::unexpected(ok.error());

  // The archive is not unpacked again. The files unpacked earlier are what will be used, so they
  // are verified in their own right.
  auto loaded = bundle::load_verified_bundle(release_folder, bundle::kBundleFolderName,
                                             bundle::kBundleManifestName);
  if (!loaded) return std::unexpected(loaded.error());
  loaded->origin = bundle::BundleOrigin::remote;
  // The key id comes from the release manifest, which is proven by now.
  loaded->content_key_id = release->key_id;
  if (auto checked = check_bundle_provenance(*release, *loaded); !checked)
    return std::unexpected(checked.error());
  return std::move(*loaded);
}

// None means the active release is another one or there is none, so the caller may go on to fetch
// it. If the pointer does name this release but the copy fails its proof, that is an error.
Result<std::optional<bundle::VerifiedBundle>> find_cached_release(
    const ContentUpdateSettings& settings, const PluginContentRelease& release) {
  auto record = read_active_pointer(settings);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::nullopt;
  // Both must match: the same version with another hash is a different release.
  if ((*record)->plugin_version != release.plugin.version ||
      (*record)->archive_sha256 != release.bundle.sha256)
    return std::nullopt;
  auto loaded = load_cached_bundle(settings, **record);
  if (!loaded) return std::unexpected(verification_failed(loaded.error()));
  return std::move(*loaded);
}

// The bundle's own metadata must name the same version, repository, commit and skills tree as the
// release, so a sound bundle cannot stand in for another release.
Result<void> check_bundle_provenance(const PluginContentRelease& release,
                                     const bundle::VerifiedBundle& bundle) {
  const auto& metadata = bundle.metadata;
  if (release.plugin.version != metadata.plugin_version ||
      release.source.repository != metadata.source.repository ||
      release.source.commit != metadata.source.commit ||
      release.source.skills_tree_sha256 != metadata.source.skills_tree_sha256)
    return kProvenanceMismatch.fail();
  // Opens the folder recorded in the bundle, which therefore has to exist under that path at the
  // time of the call.
  auto folder = fs::Root::open(bundle.folder, bundle::kUnsafeBundleRoot());
  if (!folder) return std::unexpected(folder.error());
  // Only the presence of the lock file is tested here, and that it is neither a link nor a folder;
  // its content is not read.
  auto status = folder->require(bundle::kSkillsLockPath);
  if (!status) return std::unexpected(status.error());
  if (status->is_link_or_directory()) return kNoProvenance.fail();
  return {};
}

// Picks between the bundle shipped with the installer and the cached one. A missing pointer means
// the shipped one, but a cached release that does not verify is an error and does not fall back to
// it.
Result<bundle::VerifiedBundle> choose_active_bundle(const ContentUpdateSettings& settings,
                                                    bundle::VerifiedBundle shipped) {
  auto record = read_active_pointer(settings);
  if (!record) return std::unexpected(record.error());
  if (!*record) return shipped;
  auto cached = load_cached_bundle(settings, **record);
  if (!cached) return std::unexpected(verification_failed(cached.error()));
  auto cached_version = parse_semver(cached->metadata.plugin_version);
  if (!cached_version) return kCachedVersionInvalid.fail();
  auto shipped_version = parse_semver(shipped.metadata.plugin_version);
  if (!shipped_version) return kEmbeddedVersionInvalid.fail();
  // Compared as versions, not as text, so 1.10.0 is above 1.9.0. A cached 1.2.0 loses to a shipped
  // 1.3.0; on a tie the cached bundle wins. The pointer stays as it is either way.
  if (compare_semver(*cached_version, *shipped_version) == std::strong_ordering::less)
    return shipped;
  return std::move(*cached);
}

}  // namespace kovrix::content
