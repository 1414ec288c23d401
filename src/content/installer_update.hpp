// The installer's own updates: asking the update endpoint for the newest release, downloading
// its package with progress, checking the package's minisign signature against the updater
// public key, and replacing the installed tree.
//
// The endpoint answers a release document:
//   {"version": "1.6.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of .minisig>"}}}
// (`notes` and `pub_date` may be absent; other platforms are ignored.)
//
// The installed tree is one self-contained folder named after the executable (bin/, share/).
// Installing unpacks the package into a new folder beside it, then swaps the two by renames;
// the old tree stays beside the new one, under a hidden name, until the new version's updater
// runs and discards it. A tree with another name (a build folder, a shared prefix such as /usr)
// is never replaced.
//
// Failures are InstallerErrors whose messages are meant to be read by people and sorted by the
// page by their words: "not configured" (no updater key in this build; nothing is fetched),
// "network error" (connection failures; time-outs also say "timed out"), "HTTP 404" (no release
// published), "signature" (every refusal of the package's or the document's signature).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/semver.hpp"
#include "content/download.hpp"

namespace kovrix {

struct UpdaterSettings {
  std::string endpoint;
  // Base64 of the minisign public key file; empty in builds without one.
  std::string public_key;
  SemVer current_version;
  // The tree the running executable belongs to (<root>/bin/<executable>).
  std::filesystem::path install_root;
  // Connect time-out and extra roots; the overall time-out is set per operation.
  ContentClientOptions client;
  std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
};

// The compiled-in endpoint and key, and the tree of the running executable.
Result<UpdaterSettings> production_updater_settings();

struct InstallerRelease {
  SemVer version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // the signature file's text
};

// The page's view of a found update: {version, body, date, currentVersion}.
Json installer_update_json(const InstallerRelease& release, const SemVer& current_version);

// The release on offer when it is newer than the running version (or, with `allow_downgrade`,
// merely different); nullopt otherwise. `timeout` bounds the whole request.
Result<std::optional<InstallerRelease>> check_installer_update(const UpdaterSettings& settings,
                                                               std::chrono::milliseconds timeout,
                                                               bool allow_downgrade);

struct UpdateEvents {
  // The package's declared length, when the server gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  // The package is verified and installed.
  std::function<void()> finished;
};

// Downloads, verifies and installs `release`. The events run on the calling thread. On any
// failure the installed tree is unchanged.
Result<void> download_and_install(const UpdaterSettings& settings, const InstallerRelease& release,
                                  const UpdateEvents& events);

// The executable of the installed tree: what a restart runs.
std::filesystem::path installed_executable(const UpdaterSettings& settings);

// Removes what earlier installations left beside the tree: the previous tree, and unpacked
// folders of installations that did not finish.
Result<void> discard_previous_trees(const UpdaterSettings& settings);

}  // namespace kovrix
