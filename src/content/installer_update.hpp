// The installer's own updates: asking the update endpoint for the newest release, downloading
// its package with progress, checking the package's minisign signature against the updater
// public key, and putting the new version in place.
//
// The endpoint answers a release document:
//   {"version": "1.6.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of .minisig>"},
//                  "windows-x86_64": {...}}}
// (`notes` and `pub_date` may be absent; the platforms of other builds are ignored.) The package
// of linux-x86_64 is a gzip-compressed tar of the installed tree; that of windows-x86_64 is the
// signed setup program (scripts/package-windows).
//
// The package's signature must verify under the updater key and its trusted comment must name
// exactly this product, the offered version and this platform, as the maker's packaging writes
// it ("kovrix-codex-plugin-installer 1.6.0 linux-x86_64"), that version newer than the running
// one: the release document is not signed, so the version it offers proves nothing alone.
//
// Linux. The installed tree is one self-contained folder named after the executable (bin/,
// share/). Installing unpacks the package into a hidden folder beside it (.<name>.new-<id>), runs
// the unpacked executable with --version, which must answer the offered version, then exchanges
// the two folders in one step and renames the old tree to .<name>.previous-<id>. At no moment
// is there no tree at the installed path: a crash leaves either tree there, and the other
// beside it under a hidden name. What is left beside the tree is removed by the next process
// that runs the installed tree (its start-up check): an older process keeps it, since it may
// be the tree that process runs from or the one a failed restart puts back. Unpacking,
// swapping and removing happen under an exclusive lock, .<name>.lock beside the tree, so that
// one process at a time touches these folders. A tree with another name (a build folder, a
// shared prefix such as /usr) is never replaced.
//
// Windows. The installed folder is the one the setup made (it holds Uninstall.exe and
// bin\<name>.exe); a copy not installed by the setup is never updated. Installing stores the
// verified setup in updates\ of that folder; start_installed_update then runs it in passive
// mode and this process ends: the setup waits for it, renames the files it replaces aside,
// installs, and, when told to (Relaunch::new_version), starts the new version. A setup that fails
// puts the previous files back and writes why into updates\failed-setup.txt; the next check reports
// that once. The files a setup renamed aside (bin\*.aside, held by a copy that was still running)
// and the stored setups are removed by the next process that runs the installed folder
// (discard_previous_trees).
//
// Failures are InstallerErrors whose messages are meant to be read by people and sorted by the
// page by their words: "not configured" (no updater key in this build; nothing is fetched),
// "network error" (connection failures; time-outs, stalls included, also say "timed out"),
// "HTTP 404" (no release published), "signature" (every refusal of the package's or the
// document's signature). The texts of signature refusals are fixed words; what they are about
// (key ids, the signed comment) is in the details.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "content/download.hpp"
#include "platform/programs.hpp"

namespace kovrix::content {

// The platform this build's packages are offered for in the release document.
#ifdef _WIN32
inline constexpr std::string_view kInstallerPlatform = "windows-x86_64";
#else
inline constexpr std::string_view kInstallerPlatform = "linux-x86_64";
#endif

struct UpdaterSettings {
  std::string endpoint;
  // Base64 of the minisign public key file; empty in builds without one.
  std::string public_key;
  SemVer current_version;
  // The tree the running executable belongs to (<root>/bin/<executable>): on Windows the folder
  // the setup installed.
  std::filesystem::path install_root;
  // Connect time-out and extra roots; the overall and stall time-outs are set per operation.
  ContentClientOptions client;
  std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
  // The package download ends when no byte has come for this long.
  std::chrono::milliseconds download_stall_timeout{std::chrono::seconds(30)};
  // The executable this process runs, as the kernel names it now; the installed tree's leftovers
  // are removed only by a process that runs the installed tree.
  std::function<platform::SysResult<std::filesystem::path>()> running_executable =
      platform::running_executable;
};

// The compiled-in endpoint and key, and the tree of the running executable. Test builds take a
// shorter stall limit from KOVRIX_TEST_UPDATE_STALL_MS.
Result<UpdaterSettings> production_updater_settings();

struct InstallerRelease {
  SemVer version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // the signature file's text
};

// A found update as the front ends report it.
struct FoundUpdate {
  std::string version;
  std::string body;  // the release notes
  std::optional<std::string> date;
  std::string current_version;

  bool operator==(const FoundUpdate&) const = default;
};

FoundUpdate found_update(const InstallerRelease& release, const SemVer& current_version);

// Reads a release document strictly (unknown keys refused, an HTTPS package URL, a Base64
// signature), taking the package of `platform`; a release without one is an updater failure.
Result<InstallerRelease> parse_installer_release(std::string_view document,
                                                 std::string_view platform = kInstallerPlatform);

// The release on offer when it is newer than the running version (or, with `allow_downgrade`,
// merely different, though installing an older one is then refused); nullopt otherwise.
// `timeout` bounds the whole request. On Windows a setup that failed since the last check is
// reported first, once, as the check's error (its record is removed).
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

// A finished installation.
struct InstalledUpdate {
  // Linux: where the replaced tree is kept.
  std::filesystem::path previous_tree;
  // Windows: the verified setup, stored in updates\ of the installed folder, that
  // start_installed_update runs.
  std::filesystem::path setup;
};

// Downloads, verifies and installs `release`: on Linux the new tree is in place when this
// returns; on Windows the verified setup is stored, and start_installed_update installs it. The
// events run on the calling thread ("finished": verified, and installed or stored). On any
// failure the installed version is unchanged.
Result<InstalledUpdate> download_and_install(const UpdaterSettings& settings,
                                             const InstallerRelease& release,
                                             const UpdateEvents& events);

enum class Relaunch {
  new_version,  // the window: the new version opens in its place
  none,         // the command line: the update is installed, nothing is started
};

// The restart step, the one thing a front end does after download_and_install succeeded (and
// what the window's restart does without an installation, `installed` then empty):
//  - Linux: with Relaunch::new_version, starts the installed tree's executable, without
//    arguments and detached; when it cannot be started and `installed` names a replaced tree,
//    that tree is put back first (the error says whether that worked). Relaunch::none does
//    nothing: the new tree is already in place.
//  - Windows, with an installation: starts its verified setup detached in passive mode, told this
//    process's id (the setup waits for it to end) and, with Relaunch::new_version, the installed
//    executable to start when it has ended; the installed folder is the one it updates. Without
//    an installation, Relaunch::new_version starts the installed executable.
// On success the caller ends its process promptly (the window closes, the command line returns):
// the setup replaces the running files only once this process has ended or a minute has passed.
// The error's text names what could not be started; the installed version is then unchanged.
Result<void> start_installed_update(const UpdaterSettings& settings,
                                    const std::optional<InstalledUpdate>& installed,
                                    Relaunch relaunch);

// Puts the tree `installed` replaced back in place, in one step, and removes the one it
// replaced: for a new version that does not start.
Result<void> put_back_previous_tree(const UpdaterSettings& settings,
                                    const InstalledUpdate& installed);

// The executable of the installed tree: what a restart runs (bin/<name>, bin\<name>.exe).
std::filesystem::path installed_executable(const UpdaterSettings& settings);

// Removes what earlier installations left when this process runs the installed tree: on Linux
// the previous trees and the folders of unpacking or swapping that did not finish, when no other
// process holds the lock; on Windows the files renamed aside in bin\ and the stored setups, but
// for those still in use. Otherwise leaves them.
Result<void> discard_previous_trees(const UpdaterSettings& settings);

}  // namespace kovrix::content
