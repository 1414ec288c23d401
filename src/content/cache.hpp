// The content cache: one folder per installed release (the signed files as downloaded and the
// unpacked bundle) and the pointer `active.json` naming the active one. A cached bundle is
// never trusted for being on disk: every read verifies signatures, the archive digest, the
// bundle and its provenance again.
//
// Calling sequence: a reader calls choose_active_bundle (or read_active_pointer, then
// load_cached_bundle); an install unpacks a release into its folder, then
// replace_active_pointer; a cache that fails verification is set aside with
// invalidate_active_pointer, after which the shipped bundle is active again.
//
// The pointer is only ever replaced by renames: the new record written as active.tmp-<uuid>,
// the old pointer renamed active.previous, the new one renamed into place, active.previous
// removed. Each read of the pointer and each replacement first finishes or undoes an
// interrupted replacement (active.previous without active.json goes back; beside one it is
// removed), so a reader renames and removes too; invalidate_active_pointer does not. What a failed
// replacement leaves: the temporary file removed where it can be; the old pointer in place, or
// moved back where the new one could not be placed; where even that failed, active.previous alone,
// which the next reader puts back; a failure after the new pointer is in place leaves it active
// beside a stale active.previous.
//
// Threads: readers run on the UI thread and on background commands; replacements and
// invalidations run on background commands, which may overlap one another and the readers.
// Within this process the cache's names change one caller at a time (hold_cache_names): each
// pointer function below holds it for its whole run, so a reader's undo never meets a
// replacement that has the old pointer aside, and of two replacements the later one wins. There
// is no lock between processes: there each step is a single rename or removal, so no reader sees
// a half-written pointer, but nothing coordinates the steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bundle/bundle.hpp"
#include "content/release_manifest.hpp"
#include "content/settings.hpp"
#include "fs/gate.hpp"

namespace kovrix::content {

inline constexpr std::string_view kCacheFolderName = "content-cache";
inline constexpr std::string_view kActivePointerName = "active.json";
inline constexpr std::string_view kPreviousPointerName = "active.previous";
inline constexpr std::string_view kReleaseManifestName = "release.json";
inline constexpr std::string_view kReleaseSignatureName = "release.json.sig";
inline constexpr std::string_view kArchiveName = "bundle.tar.gz";
inline constexpr std::string_view kArchiveSignatureName = "bundle.tar.gz.sig";

// The record in active.json.
struct ActiveCache {
  std::uint32_t schema_version = 1;
  std::string plugin_version;
  std::string archive_sha256;
  std::string directory;  // plugin_version + "-" + archive_sha256

  bool operator==(const ActiveCache&) const = default;
};

std::filesystem::path cache_folder(const ContentUpdateSettings& settings);
// "<plugin.version>-<bundle.sha256>".
std::string release_directory_name(const PluginContentRelease& release);
ActiveCache active_record_for(const PluginContentRelease& release);
// Six lines, keys in record order, no line end after the closing brace.
std::string serialize_active_cache(const ActiveCache& record);

// The cache folder, created with its ancestors when missing; a link or a file in its place is
// unsafe_content_cache. Every path in the cache is reached from this root, never crossing a link.
Result<fs::Root> open_cache_folder(const ContentUpdateSettings& settings);
// A regular file of 1..limit bytes at `rel`. Errors: io_error, unsafe_content_cache (also for a
// link or a file at a folder of `rel`), the path in `details`.
Result<std::string> read_cache_file(const fs::Root& folder, std::string_view rel,
                                    std::uint64_t limit);
// The folders of `rel`, one level at a time; each must be a real directory
// (unsafe_content_cache). Answers the last one, opened.
Result<fs::Root> ensure_cache_directory(const fs::Root& folder, std::string_view rel);
// Create-new, written and flushed; the parent folders are ensured first.
Result<void> write_cache_file(const fs::Root& folder, std::string_view rel, std::string_view bytes);

// This process's turn at changing the cache's names: held by each pointer function below and by
// the rename that puts a release folder in place (archive.cpp). None of them calls another
// while it holds it.
std::unique_lock<std::mutex> hold_cache_names();

// Undoes a replacement interrupted before the new pointer was in place, or drops the stale
// former pointer of one that completed.
Result<void> recover_active_pointer(const ContentUpdateSettings& settings);
Result<void> replace_active_pointer(const ContentUpdateSettings& settings,
                                    const ActiveCache& record);
// None when no cached release is active.
Result<std::optional<ActiveCache>> read_active_pointer(const ContentUpdateSettings& settings);
Result<bool> active_pointer_exists(const ContentUpdateSettings& settings);
// Moves active.json aside to active.invalid-<uuid>.json; none when there was no pointer.
Result<std::optional<std::filesystem::path>> invalidate_active_pointer(
    const ContentUpdateSettings& settings);

// Verifies the release directory the record names, from its signatures to its provenance.
Result<bundle::VerifiedBundle> load_cached_bundle(const ContentUpdateSettings& settings,
                                                  const ActiveCache& record);
// The active cached bundle when it is exactly this release; none when another one is active.
Result<std::optional<bundle::VerifiedBundle>> find_cached_release(
    const ContentUpdateSettings& settings, const PluginContentRelease& release);
Result<void> check_bundle_provenance(const PluginContentRelease& release,
                                     const bundle::VerifiedBundle& bundle);
// The cached bundle unless none is active or the shipped one is newer. A cache that fails
// verification fails the call (content_cache_corrupt) until the pointer is moved aside.
Result<bundle::VerifiedBundle> choose_active_bundle(const ContentUpdateSettings& settings,
                                                    bundle::VerifiedBundle shipped);

}  // namespace kovrix::content
