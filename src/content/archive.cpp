#include "content/archive.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "content/cache.hpp"
#include "content/download.hpp"
#include "content/signature.hpp"
#include "content/tar_reader.hpp"
#include "fs/safe_paths.hpp"
#include "platform/files.hpp"

namespace kovrix {
namespace {

namespace fsys = std::filesystem;

// The unpacker's error vocabulary.
constexpr std::string_view kInvalidArchive = "invalid_content_archive";
constexpr std::string_view kArchiveLimit = "content_archive_limit";
constexpr std::string_view kUnsafeArchive = "unsafe_content_archive";
constexpr std::string_view kDamagedEntryText = "Повреждённая archive entry: ";
constexpr std::string_view kTooManyText = "В content archive слишком много файлов.";
constexpr std::string_view kNotUtf8Text = "Archive path не является UTF-8.";
constexpr std::string_view kUnsafePathText = "Небезопасный путь в content archive: ";
constexpr std::string_view kDuplicateText = "Duplicate archive entry: ";
constexpr std::string_view kSpecialText = "Archive содержит ссылку или special file: ";
constexpr std::string_view kOutsideContractText = "Archive entry не разрешён bundle contract: ";
constexpr std::string_view kSizeLimitText =
    "Content archive превышает безопасные лимиты распаковки.";
constexpr std::string_view kSizeMismatchText = "Размер archive entry не совпадает: ";
constexpr std::string_view kNoManifestText =
    "Content archive не содержит plugin-bundle-files.json.";

// Empty, backslash, rooted, "//host", drive-letter, ".." anywhere or "." first.
bool is_safe_entry_path(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos || path.front() == '/')
    return false;
  if (path.size() > 1 && (path.starts_with("//") || path[1] == ':')) return false;
  bool first = true;
  std::size_t start = 0;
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

bool is_bundle_file_path(std::string_view path) {
  return path == bundle::kBundleManifestName ||
         (path.starts_with(bundle::kBundleFolderName) &&
          path.substr(bundle::kBundleFolderName.size()).starts_with('/'));
}

// Unpacks every entry into `staging`, first failure wins. The rules judge the raw type flag
// and path of every tar record that is not a long-name or pax extension of the next one.
Result<void> unpack(std::string_view archive_bytes, const fsys::path& staging) {
  auto reader = TarReader::gzip(archive_bytes);
  std::set<std::string, std::less<>> seen;
  std::uint32_t count = 0;
  std::uint64_t total = 0;
  for (;;) {
    auto next = reader.next();
    if (!next) return fail(kInvalidArchive, kDamagedEntryText, next.error());
    if (!*next) break;
    const TarEntryHeader& entry = **next;
    if (count >= kMaxArchiveEntries) return fail(kArchiveLimit, kTooManyText);

    const std::string& path = entry.path;
    if (!is_valid_utf8(path)) return fail(kUnsafeArchive, kNotUtf8Text);
    if (!is_safe_entry_path(path)) return fail(kUnsafeArchive, kUnsafePathText, path);
    if (!seen.insert(path).second) return fail(kUnsafeArchive, kDuplicateText, path);
    ++count;

    if (entry.folder()) {
      auto folder = fs::resolve_relative_path(staging, path);
      if (!folder) return std::unexpected(folder.error());
      if (auto made = ensure_cache_directory(*folder); !made) return made;
      continue;
    }
    if (!entry.regular_file()) return fail(kUnsafeArchive, kSpecialText, path);
    if (!is_bundle_file_path(path)) return fail(kUnsafeArchive, kOutsideContractText, path);

    const std::uint64_t n = entry.size;
    if (n == 0 || n > kMaxArchiveFileSize || total + n > kMaxArchiveTotalSize)
      return fail(kArchiveLimit, kSizeLimitText);
    total += n;

    auto target = fs::resolve_relative_path(staging, path);
    if (!target) return std::unexpected(target.error());
    if (auto made = ensure_cache_directory(target->parent_path()); !made) return made;
    std::string data(n, '\0');
    auto got = reader.read(data);
    if (!got) return std::unexpected(io_error(got.error()));
    if (*got != n) return fail(kInvalidArchive, kSizeMismatchText, path);
    if (auto written = write_cache_file(*target, data); !written) return written;
  }
  if (!seen.contains(bundle::kBundleManifestName)) return fail(kInvalidArchive, kNoManifestText);
  return {};
}

// Steps after the staging folder exists; the caller removes it on failure.
Result<bundle::VerifiedBundle> fill_staging(const VerifiedRelease& verified,
                                            std::string_view archive_bytes,
                                            std::string_view archive_signature,
                                            const fsys::path& staging) {
  const std::pair<std::string_view, std::string_view> signed_files[] = {
      {kArchiveName, archive_bytes},
      {kArchiveSignatureName, archive_signature},
      {kReleaseManifestName, verified.manifest_bytes},
      {kReleaseSignatureName, verified.signature_bytes},
  };
  for (const auto& [name, bytes] : signed_files) {
    if (auto written = write_cache_file(staging / name, bytes); !written)
      return std::unexpected(written.error());
  }
  if (auto unpacked = unpack(archive_bytes, staging); !unpacked)
    return std::unexpected(unpacked.error());
  auto loaded = bundle::load_verified_bundle(staging / bundle::kBundleFolderName,
                                             staging / bundle::kBundleManifestName);
  if (!loaded) return std::unexpected(loaded.error());
  if (auto checked = check_bundle_provenance(verified.release, *loaded); !checked)
    return std::unexpected(checked.error());
  return std::move(*loaded);
}

}  // namespace

Result<bundle::VerifiedBundle> install_release_into_cache(const ContentUpdateSettings& settings,
                                                          const VerifiedRelease& verified,
                                                          std::string_view archive_bytes,
                                                          std::string_view archive_signature) {
  const fsys::path cache = cache_folder(settings);
  if (auto ensured = ensure_cache_directory(cache); !ensured)
    return std::unexpected(ensured.error());
  const std::string name = release_directory_name(verified.release);
  const fsys::path final_folder = cache / name;
  const ActiveCache record = active_record_for(verified.release);

  auto status = platform::entry_status(final_folder);
  if (!status && !status.error().not_found()) return std::unexpected(io_error(status.error().text));
  if (status) {
    if (auto cached = load_cached_bundle(settings, record)) {
      if (auto replaced = replace_active_pointer(settings, record); !replaced)
        return std::unexpected(replaced.error());
      return std::move(*cached);
    }
    auto uuid = new_uuid_v4();
    if (!uuid) return std::unexpected(uuid.error());
    if (auto moved =
            platform::rename_entry(final_folder, cache / (".invalid-" + name + "-" + *uuid));
        !moved)
      return std::unexpected(io_error(moved.error().text));
  }

  auto uuid = new_uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  const fsys::path staging = cache / (".staging-" + *uuid);
  if (auto ensured = ensure_cache_directory(staging); !ensured)
    return std::unexpected(ensured.error());

  auto loaded = fill_staging(verified, archive_bytes, archive_signature, staging);
  if (loaded) {
    if (auto moved = platform::rename_entry(staging, final_folder); !moved)
      loaded = std::unexpected(io_error(moved.error().text));
  }
  if (!loaded) {
    (void)platform::remove_tree(staging);
    return std::unexpected(loaded.error());
  }
  if (auto replaced = replace_active_pointer(settings, record); !replaced)
    return std::unexpected(replaced.error());
  loaded->folder = final_folder / bundle::kBundleFolderName;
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
  if (archive->size() != bundle.size) {
    return fail("content_size_mismatch",
                "Размер content bundle не совпадает с подписанным manifest.");
  }
  if (sha256_hex(*archive) != bundle.sha256) {
    return fail("content_hash_mismatch",
                "SHA-256 content bundle не совпадает с подписанным manifest.");
  }
  auto signature = download_limited(settings.client, href + ".sig", kLargestSignatureFile);
  if (!signature) return std::unexpected(signature.error());
  if (auto ok = verify_content_signature(settings.content_public_key, *archive, *signature); !ok) {
    return std::unexpected(ok.error());
  }
  return install_release_into_cache(settings, verified, *archive, *signature);
}

}  // namespace kovrix
