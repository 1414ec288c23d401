// The maker's release step: from a verified bundle and the content-signing private key it
// makes everything the content feed publishes for one release: the bundle archive and its
// signature, and latest.json with its signature. The private key is only ever used to sign;
// it is never written out, printed or logged.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "content/release_manifest.hpp"

namespace kovrix::tools {

struct ReleaseRequest {
  std::filesystem::path bundle_parent;    // holds plugin-bundle-files.json and plugin-bundle/
  std::filesystem::path private_key_pem;  // Ed25519 private key, PEM
  std::filesystem::path output_folder;    // created if missing; the four files must not exist
  std::string origin;                     // where the feed is served, e.g. https://<host>
  std::string published_at;               // RFC 3339
  std::string min_installer_version;
  std::string key_id;
};

struct WrittenRelease {
  content::PluginContentRelease release;
  std::filesystem::path archive;   // <output>/<expected file name>
  std::filesystem::path manifest;  // <output>/latest.json
};

// Writes <name>.tar.gz, <name>.tar.gz.sig, latest.json and latest.json.sig, after checking that
// the manifest passes the same checks the installer applies.
Result<WrittenRelease> write_release(const ReleaseRequest& request);

// gzip of a tar holding plugin-bundle-files.json, then plugin-bundle/ and the bundle's files
// in manifest order, with fixed owners, modes and times so that equal bundles give equal bytes.
Result<std::string> make_bundle_archive(const std::filesystem::path& bundle_parent);

}  // namespace kovrix::tools
