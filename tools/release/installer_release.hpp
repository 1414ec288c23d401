// The maker's side of an installer update: the release document the installer's updater reads
// from <origin>/codex-plugin-downloads/latest.json, naming one package for this platform.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace kovrix::tools {

struct InstallerReleaseRequest {
  std::string version;  // SemVer of the packaged installer
  std::string notes;
  std::string pub_date;                   // RFC 3339
  std::string url;                        // where the package is served, https://
  std::string minisig;                    // the package's .minisig file, as minisign wrote it
  std::string platform = "linux-x86_64";  // or "windows-x86_64" for the signed setup
  // The document already published for this version, whose other platforms are kept: one
  // document serves every build, and a build whose platform it lacks reports a failed check.
  std::optional<std::string> merge_into;
};

// The document, naming the package for `platform`, two-space indented with a final line feed, after
// checking that the installer's own reader accepts it. Error: "installer_release_refused" with the
// reader's code and message.
Result<std::string> installer_release_document(const InstallerReleaseRequest& request);

}  // namespace kovrix::tools
