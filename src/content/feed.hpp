// Fetching the signed release manifest from the content feed and comparing its plugin version
// with the one in use. Runs inside a content-update command's background task.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "content/release_manifest.hpp"
#include "content/settings.hpp"

namespace kovrix::content {

// A manifest whose signature verified and whose contract held, with the exact bytes of the
// manifest and its signature file as downloaded (the cache stores both unchanged).
struct VerifiedRelease {
  PluginContentRelease release;
  std::string manifest_bytes;
  std::string signature_bytes;
};

enum class ContentUpdateState { up_to_date, available, requires_installer_update };

// "up_to_date", "available", "requires_installer_update".
std::string_view to_text(ContentUpdateState value);

struct ContentUpdateCheck {
  ContentUpdateState state = ContentUpdateState::up_to_date;
  std::string installer_version;
  std::string current_plugin_version;
  std::optional<ReleaseSummary> release;
};

// Downloads latest.json and latest.json.sig at once, verifies, parses and validates. Nothing
// starts without a configured key (content_key_not_configured); download and signature errors
// pass through unchanged.
Result<VerifiedRelease> fetch_release(const ContentUpdateSettings& settings);

// Parses the local version first (invalid_plugin_version, before any download), then
// fetches the release and tells whether it is an update.
Result<ContentUpdateCheck> check_release(const ContentUpdateSettings& settings,
                                         std::string_view local_version);

}  // namespace kovrix::content
