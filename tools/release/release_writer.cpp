/*
 * Builds one signed content release in memory and writes it out as four new files. write_release
 * loads the Ed25519 key, has make_bundle_archive pack the verified bundle, and names the archive
 * after its version and SHA-256 digest. It then fills in the manifest, runs the installer's own
 * checks on it, signs both texts and checks the manifest's signature. Output files are created
 * only after all of that has succeeded. Failures travel back as Result errors, while OpenSSL and
 * libarchive handles are freed by their owning pointers on each return path.
 */
#include "release_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/json.hpp"
#include "bundle/bundle.hpp"
#include "content/content_errors.hpp"
#include "content/settings.hpp"
#include "content/signature.hpp"
#include "fs/safe_paths.hpp"
#include "platform/files.hpp"

namespace kovrix::tools {
namespace {

// Every refusal of the release tool, followed by why. The installer's own refusals (a plugin
// version that is not SemVer, a manifest its reader refuses) pass through as the installer says
// them.
constexpr ErrorRow kKeyUnusable{"release_key_unusable", "The content-signing key cannot be used: "};
constexpr ErrorRow kArchiveFailed{"release_archive_failed",
                                  "The bundle archive cannot be written: "};
// The installer's reader refuses the manifest written; its code and message follow.
constexpr ErrorRow kManifestRefused{"release_manifest_refused",
                                    "The installer would refuse this release: "};

constexpr std::string_view kManifestName = "latest.json";
constexpr std::string_view kSignatureSuffix = ".sig";

// Keeps the installer's own code and message inside the release tool's error, so the maker sees
// which check failed.
std::unexpected<InstallerError> manifest_refused(const InstallerError& error) {
  return kManifestRefused.fail(error.code + ": " + error.message);
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Result<Pkey> read_private_key(const std::filesystem::path& path) {
  auto pem = platform::read_file(path, 64 * 1024);
  if (!pem) return std::unexpected(io_error(pem.error().text));
  // The BIO reads straight from the pem buffer without copying it, so that buffer must stay alive
  // and unchanged until parsing is done.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
  // With no callback and no passphrase given, OpenSSL's default for an encrypted key is to ask on
  // the terminal.
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // Wipes the key text from this buffer once it is parsed, and before the checks below so that
  // their early returns are covered too. Moving it above the parse would destroy the input.
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!key) return kKeyUnusable.fail("not a PEM private key");
  // The signing and public key helpers below rely on this check: their 64-byte and 32-byte buffers
  // and the missing digest fit Ed25519 only.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    return kKeyUnusable.fail("not an Ed25519 key");
  return key;
}

// The signature file of `message`: Base64 of the 64 signature bytes and a line end.
Result<std::string> sign(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  // Read as the buffer's capacity on the way in and set to the signature's length on the way out.
  std::size_t size = sizeof signature;
  // No digest is named because Ed25519 does its own hashing. It also needs the whole message in
  // one call, so EVP_DigestSign is used rather than update and final steps.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return kKeyUnusable.fail("signing failed");
  }
  return base64_encode(std::string_view(reinterpret_cast<const char*>(signature), size)) + "\n";
}

// Derives the public half from the private key; 32 raw bytes become 44 Base64 characters.
std::string public_key_base64(EVP_PKEY* key) {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &size);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(raw), size));
}

// Freeing a writer that is still open also closes it, which can push out remaining bytes, so the
// output string must outlive it.
struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Write callback for libarchive: out is the string handed to archive_write_open. Returning the
// full size reports that the block was taken whole.
la_ssize_t append_to_string(archive*, void* out, const void* data, std::size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Null data means a folder entry; an empty string means a regular file of zero length.
Result<void> add_entry(archive* a, const std::string& path, const std::string* data) {
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), path.c_str());
  archive_entry_set_filetype(entry.get(), data != nullptr ? AE_IFREG : AE_IFDIR);
  archive_entry_set_perm(entry.get(), data != nullptr ? 0644 : 0755);
  // The size has to be known before the header is written, because tar puts it ahead of the
  // content.
  archive_entry_set_size(entry.get(), data != nullptr ? static_cast<la_int64_t>(data->size()) : 0);
  archive_entry_set_mtime(entry.get(), 0, 0);
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);
  // Anything but ARCHIVE_OK is refused, so a libarchive warning also stops the release.
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
    return kArchiveFailed.fail(archive_error_string(a));
  // An empty file is complete with its header alone. For others, a short write counts as a
  // failure.
  if (data != nullptr && !data->empty() &&
      archive_write_data(a, data->data(), data->size()) != static_cast<la_ssize_t>(data->size())) {
    return kArchiveFailed.fail(archive_error_string(a));
  }
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto ok = platform::create_new_file(path, bytes); !ok) {
    return std::unexpected(io_error(ok.error().text + ": " + path_text(path)));
  }
  return {};
}

}  // namespace

Result<std::string> make_bundle_archive(const std::filesystem::path& bundle_parent) {
  const auto manifest_path = bundle_parent / bundle::kBundleManifestName;
  const auto folder = bundle_parent / bundle::kBundleFolderName;
  // Verification comes first, and the file list it returns drives the loop below, so a file the
  // manifest does not list is not packed.
  const auto verified = bundle::load_verified_bundle(folder, manifest_path);
  if (!verified) return std::unexpected(verified.error());
  const auto manifest = platform::read_file(manifest_path);
  if (!manifest) return std::unexpected(io_error(manifest.error().text));

  // Declared before the writer so that it is destroyed after it; the callback appends here through
  // a raw pointer.
  std::string out;
  std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
  // The filter must be added before its option is set, and both precede opening. A null timestamp
  // keeps the time of day out of the gzip header, without which two runs over the same bundle
  // would differ.
  if (!a || archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr) != ARCHIVE_OK ||
      archive_write_open(a.get(), &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK) {
    return kArchiveFailed.fail(a ? archive_error_string(a.get()) : "out of memory");
  }
  if (auto ok = add_entry(a.get(), std::string(bundle::kBundleManifestName), &*manifest); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = add_entry(a.get(), std::string(bundle::kBundleFolderName) + "/", nullptr); !ok) {
    return std::unexpected(ok.error());
  }
  for (const auto& file : verified->metadata.files) {
    // The resolved path is used only for reading; the archive entry keeps the path as the manifest
    // lists it.
    const auto path = fs::resolve_relative_path(folder, file.path);
    if (!path) return std::unexpected(path.error());
    const auto bytes = platform::read_file(*path);
    if (!bytes) return std::unexpected(io_error(bytes.error().text));
    if (auto ok =
            add_entry(a.get(), std::string(bundle::kBundleFolderName) + "/" + file.path, &*bytes);
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  // Closing writes the end of the tar and the gzip trailer into out. Returning before this would
  // give a truncated archive, and errors found only at the end would be lost.
  if (archive_write_close(a.get()) != ARCHIVE_OK)
    return kArchiveFailed.fail(archive_error_string(a.get()));
  return out;
}

Result<WrittenRelease> write_release(const ReleaseRequest& request) {
  // The key is loaded first, so an unusable one stops the run before any packing.
  const auto key = read_private_key(request.private_key_pem);
  if (!key) return std::unexpected(key.error());
  const auto metadata_text =
      platform::read_file(request.bundle_parent / bundle::kBundleManifestName);
  if (!metadata_text) return std::unexpected(io_error(metadata_text.error().text));
  const auto metadata = bundle::parse_bundle_metadata(*metadata_text);
  if (!metadata) return std::unexpected(metadata.error());
  const auto archive_bytes = make_bundle_archive(request.bundle_parent);
  if (!archive_bytes) return std::unexpected(archive_bytes.error());
  const auto plugin_version = parse_semver(metadata->plugin_version);
  if (!plugin_version) {
    return content::kBadPluginVersion.fail();
  }

  // Taken over the compressed archive, the same bytes that are signed and written. The digest goes
  // into both the file name and the manifest.
  const std::string digest = sha256_hex(*archive_bytes);
  const std::string name = content::expected_bundle_filename(*plugin_version, digest);
  content::PluginContentRelease release;
  release.schema_version = content::kReleaseSchemaVersion;
  release.channel = std::string(content::kReleaseChannel);
  release.published_at = request.published_at;
  release.min_installer_version = request.min_installer_version;
  release.plugin = {std::string(content::kPluginName), plugin_version->to_string()};
  release.source = {metadata->source.repository, metadata->source.commit,
                    metadata->source.skills_tree_sha256};
  // The URL is plain concatenation and nothing here adds a slash between its parts. The last field
  // is the archive's name with .sig added, not a full URL.
  release.bundle = {name, request.origin + std::string(content::kBundleBasePath) + name,
                    archive_bytes->size(), digest, name + std::string(kSignatureSuffix)};
  release.key_id = request.key_id;

  // Publish nothing the installer would refuse.
  auto config = content::ContentFeedConfig::compiled();
  // The checks run against the origin, key id and public key of this request instead of the
  // compiled ones, so a release for another origin or key can be checked too.
  config.origin = request.origin;
  config.key_id = request.key_id;
  config.content_public_key = public_key_base64(key->get());
  const auto settings = content::build_content_settings(request.output_folder, config);
  if (!settings) return manifest_refused(settings.error());
  if (auto ok = content::validate_release(*settings, release); !ok)
    return manifest_refused(ok.error());

  // Serialised once: these exact bytes, line end included, are signed, verified and written.
  // Formatting the manifest again later would break its signature.
  const std::string manifest = to_pretty_json(to_json(release)) + "\n";
  const auto archive_signature = sign(key->get(), *archive_bytes);
  const auto manifest_signature = sign(key->get(), manifest);
  if (!archive_signature) return std::unexpected(archive_signature.error());
  if (!manifest_signature) return std::unexpected(manifest_signature.error());
  // A signature this installer would not accept is a broken key or library: stop here.
  if (auto ok = content::verify_content_signature(config.content_public_key, manifest,
                                                  *manifest_signature);
      !ok) {
    return manifest_refused(ok.error());
  }

  if (auto ok = platform::create_directories(request.output_folder); !ok) {
    return std::unexpected(io_error(ok.error().text));
  }
  const auto& out = request.output_folder;
  const std::string manifest_name(kManifestName);
  // The archive and its signature come before latest.json, so a failure while writing them leaves
  // no new manifest naming an incomplete archive. The first failure ends the loop and earlier
  // files stay. The pairs hold pointers to avoid copying the archive, and all four sources are
  // const so that the pairs share one type.
  for (const auto& [file, bytes] :
       {std::pair{out / name, &*archive_bytes},
        std::pair{out / (name + ".sig"), &*archive_signature},
        std::pair{out / manifest_name, &manifest},
        std::pair{out / (manifest_name + ".sig"), &*manifest_signature}}) {
    if (auto ok = write_file(file, *bytes); !ok) return std::unexpected(ok.error());
  }
  return WrittenRelease{std::move(release), out / name, out / manifest_name};
}

}  // namespace kovrix::tools
