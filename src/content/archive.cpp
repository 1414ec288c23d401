/*
 * Takes the bytes of a release archive from download to active cache entry. Control runs from the
 * download through size, hash and signature checks into install_release_into_cache, which either
 * reuses a release folder that still proves itself or builds a new one under a staging name. The
 * pointer to the active release is written last, so it is not moved to a folder that is still
 * being filled. Names in the cache are shared with other installs: the rename into place holds the
 * lock from hold_cache_names, and that lock must be free again before replace_active_pointer,
 * which takes it itself.
 */
#include "content/archive.hpp"

#include <set>
#include <string>
#include <utility>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "content/cache.hpp"
#include "content/content_errors.hpp"
#include "content/download.hpp"
#include "content/signature.hpp"
#include "content/tar_reader.hpp"
#include "fs/gate.hpp"
#include "fs/safe_paths.hpp"

namespace kovrix::content {
namespace {

// Empty, backslash, rooted, "//host", drive-letter, ".." anywhere or "." first.
bool is_safe_entry_path(std::string_view path) {
  // The checks on single characters come first; the empty test must lead, because front() needs at
  // least one character.
  if (path.empty() || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos || path.front() == '/')
    return false;
  // A second character of ':' marks a drive letter, as in "C:/x" or "C:x"; the size test keeps
  // path[1] in range.
  if (path.size() > 1 && (path.starts_with("//") || path[1] == ':')) return false;
  bool first = true;
  std::size_t start = 0;
  // Walks the parts between slashes. For "a/../b" it sees "a", then ".." and refuses; "a..b" is
  // one part and passes. "./a" is refused because "." comes before a real part, while "a/./b"
  // passes. After the last part start becomes size + 1, which ends the loop.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return false;
    if (part == "." && first) return false;
    if (!part.empty() && part != ".") first = false;
    start = end + 1;
  }
  return true;
}

// The character after the folder name must be '/', so a sibling whose name merely begins with the
// folder name is not taken for bundle content.
bool is_bundle_file_path(std::string_view path) {
  return path == bundle::kBundleManifestName ||
         (path.starts_with(bundle::kBundleFolderName) &&
          path.substr(bundle::kBundleFolderName.size()).starts_with('/'));
}

// Unpacks every entry into `staging`, first failure wins. The rules judge the raw type flag
// and path of every tar record that is not a long-name or pax extension of the next one.
Result<void> unpack(std::string_view archive_bytes, const fs::Root& staging) {
  auto reader = TarReader::gzip(archive_bytes);
  std::set<std::string, std::less<>> seen;
  std::uint32_t count = 0;
  std::uint64_t total = 0;
  for (;;) {
    // Three outcomes: an error is a damaged archive, an empty optional is its regular end,
    // anything else is the next entry.
    auto next = reader.next();
    if (!next) return kDamagedEntry.fail(next.error());
    if (!*next) break;
    const TarEntryHeader& entry = **next;
    // Tested before counting, so 512 entries pass and the 513th is refused. Folders count as well
    // as files.
    if (count >= kMaxArchiveEntries) return kTooManyEntries.fail();

    const std::string& path = entry.path;
    if (!is_valid_utf8(path)) return kPathNotUtf8.fail();
    if (!is_safe_entry_path(path)) return kUnsafeEntryPath.fail(path);
    // Folder entries go into the set too, so a folder listed twice is refused just as a file is.
    if (!seen.insert(path).second) return kDuplicateEntry.fail(path);
    ++count;

    // Only the verdict is used here; the resolved path is dropped and the writes below go through
    // the staging root.
    if (auto checked = fs::resolve_relative_path(staging.path(), path); !checked)
      return std::unexpected(checked.error());
    if (entry.folder()) {
      if (auto made = ensure_cache_directory(staging, path); !made)
        return std::unexpected(made.error());
      continue;
    }
    if (!entry.regular_file()) return kSpecialEntry.fail(path);
    if (!is_bundle_file_path(path)) return kEntryOutsideContract.fail(path);

    const std::uint64_t n = entry.size;
    // The per-file limit is tested before the sum, so total + n stays small and cannot wrap.
    // Sixteen files of 4194304 bytes reach 67108864 exactly and pass; one byte more is refused.
    // Empty files are refused as well.
    if (n == 0 || n > kMaxArchiveFileSize || total + n > kMaxArchiveTotalSize)
      return kOverUnpackLimits.fail();
    total += n;

    // The size comes from the archive's header, so memory is taken only after the limits above
    // have bounded it.
    std::string data(n, '\0');
    auto got = reader.read(data);
    if (!got) return std::unexpected(io_error(got.error()));
    if (*got != n) return kEntrySizeMismatch.fail(path);
    // Parent folders are created on the way, so the archive need not list them.
    if (auto written = write_cache_file(staging, path, data); !written) return written;
  }
  // Asked only at the end, since the manifest may stand anywhere in the archive.
  if (!seen.contains(bundle::kBundleManifestName)) return kNoBundleManifest.fail();
  return {};
}

// Steps after the staging folder exists; the caller removes it on failure.
Result<bundle::VerifiedBundle> fill_staging(const VerifiedRelease& verified,
                                            std::string_view archive_bytes,
                                            std::string_view archive_signature,
                                            const fs::Root& staging) {
  // These are the four files load_cached_bundle reads back by the same names, so a release folder
  // can later be proven from disk without a download.
  const std::pair<std::string_view, std::string_view> signed_files[] = {
      {kArchiveName, archive_bytes},
      {kArchiveSignatureName, archive_signature},
      {kReleaseManifestName, verified.manifest_bytes},
      {kReleaseSignatureName, verified.signature_bytes},
  };
  for (const auto& [name, bytes] : signed_files) {
    if (auto written = write_cache_file(staging, name, bytes); !written)
      return std::unexpected(written.error());
  }
  if (auto unpacked = unpack(archive_bytes, staging); !unpacked)
    return std::unexpected(unpacked.error());
  auto loaded =
      bundle::load_verified_bundle(staging, bundle::kBundleFolderName, bundle::kBundleManifestName);
  if (!loaded) return std::unexpected(loaded.error());
  // Ties the unpacked bundle to the signed release. It opens the bundle's folder, so it has to run
  // while the files are still under the staging name.
  if (auto checked = check_bundle_provenance(verified.release, *loaded); !checked)
    return std::unexpected(checked.error());
  return std::move(*loaded);
}

// Unpacks into a staging folder of its own, then renames it to the release folder. Another
// install of this release may have put its folder in place meanwhile: that one is proven as a
// cached release is and answered, and this copy goes. Whatever fails, the staging folder goes.
// `name` and `record` are the release's folder and pointer record.
Result<bundle::VerifiedBundle> unpack_into_place(const ContentUpdateSettings& settings,
                                                 const fs::Root& cache,
                                                 const VerifiedRelease& verified,
                                                 std::string_view name, const ActiveCache& record,
                                                 std::string_view archive_bytes,
                                                 std::string_view archive_signature) {
  // A fresh name for each attempt keeps two installs of the same release out of each other's
  // staging folder.
  auto uuid = new_uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  const std::string staging_name = ".staging-" + *uuid;
  // The steps sit in a lambda so that every early return inside it passes the one cleanup below.
  auto loaded = [&]() -> Result<bundle::VerifiedBundle> {
    auto staging = ensure_cache_directory(cache, staging_name);
    if (!staging) return std::unexpected(staging.error());
    auto filled = fill_staging(verified, archive_bytes, archive_signature, *staging);
    if (!filled) return filled;
    // The lock covers the rename alone and is released when this inner lambda returns, so proving
    // the other copy does not hold up the pointer's users.
    auto placed = [&] {
      const auto turn = hold_cache_names();
      return cache.rename_if_free(staging_name, name);
    }();
    if (!placed) return std::unexpected(placed.error());
    // False is no error: the name was already taken, and the code below turns to the copy that
    // stands there.
    if (*placed) return filled;
    (void)cache.remove_tree(staging_name);
    return load_cached_bundle(settings, record);
  }();
  if (!loaded) (void)cache.remove_tree(staging_name);
  return loaded;
}

}  // namespace

Result<bundle::VerifiedBundle> install_release_into_cache(const ContentUpdateSettings& settings,
                                                          const VerifiedRelease& verified,
                                                          std::string_view archive_bytes,
                                                          std::string_view archive_signature) {
  auto opened = open_cache_folder(settings);
  if (!opened) return std::unexpected(opened.error());
  const fs::Root& cache = *opened;
  const std::string name = release_directory_name(verified.release);
  const ActiveCache record = active_record_for(verified.release);

  auto status = cache.status(name);
  if (!status) return std::unexpected(status.error());
  // Whatever stands under the name counts here; whether it is usable is decided by the full proof
  // that follows.
  if (*status) {
    // The reason a copy fails to load is dropped on purpose of the flow: any failure leads to
    // moving it aside and unpacking again.
    if (auto cached = load_cached_bundle(settings, record)) {
      if (auto replaced = replace_active_pointer(settings, record); !replaced)
        return std::unexpected(replaced.error());
      return std::move(*cached);
    }
    // A damaged copy, or a link in the folder's place: moved aside as it is, never entered.
    auto uuid = new_uuid_v4();
    if (!uuid) return std::unexpected(uuid.error());
    if (auto moved = cache.rename(name, ".invalid-" + name + "-" + *uuid); !moved)
      return std::unexpected(moved.error());
  }

  auto loaded =
      unpack_into_place(settings, cache, verified, name, record, archive_bytes, archive_signature);
  if (!loaded) return loaded;
  // If this fails, the finished release folder stays, and the next install finds it and only has
  // to write the pointer.
  if (auto replaced = replace_active_pointer(settings, record); !replaced)
    return std::unexpected(replaced.error());
  // The bundle may have been loaded while its files lay under the staging name, so its folder is
  // set to where the rename put them.
  loaded->folder = cache.path() / path_from_text(name) / bundle::kBundleFolderName;
  loaded->origin = bundle::BundleOrigin::remote;
  loaded->content_key_id = verified.release.key_id;
  return std::move(*loaded);
}

Result<bundle::VerifiedBundle> download_release_into_cache(const ContentUpdateSettings& settings,
                                                           const VerifiedRelease& verified) {
  const ReleaseBundle& bundle = verified.release.bundle;
  // The text the policy judged, as parsed, not as the manifest happens to spell it.
  const auto url = parse_bundle_url(bundle);
  if (!url) return std::unexpected(url.error());
  const std::string href = url->href();
  auto archive = download_limited(settings.client, href, kLargestBundleArchive);
  if (!archive) return std::unexpected(archive.error());
  // The length is compared first because it costs nothing, the hash only for an archive of the
  // right length.
  if (archive->size() != bundle.size) {
    return kBundleSizeMismatch.fail();
  }
  if (sha256_hex(*archive) != bundle.sha256) {
    return kBundleHashMismatch.fail();
  }
  auto signature = download_limited(settings.client, href + ".sig", kLargestSignatureFile);
  if (!signature) return std::unexpected(signature.error());
  if (auto ok = verify_content_signature(settings.content_public_key, *archive, *signature); !ok) {
    return std::unexpected(ok.error());
  }
  // Up to here the archive and signature are held in memory and this function has written nothing
  // to the cache.
  return install_release_into_cache(settings, verified, *archive, *signature);
}

}  // namespace kovrix::content
