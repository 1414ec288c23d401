/*
 * Does file work below one folder through the descriptor in dir_, while path_ serves the lexical
 * path check, the full paths in error texts and the paths of child Roots. A member hands its
 * relative path to dir_; an OS error coming back passes through error_of, or becomes the caller's
 * own error or a plain answer such as nullopt or false. Folder creation walks a path level by
 * level, and when its flushes are put off the parents gather in an UnflushedFolders, to be flushed
 * through the same Root after the last name is made.
 */
#include "fs/gate.hpp"

#include <cerrno>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/hash_lane.hpp"
#include "fs/relative_path.hpp"

namespace kovrix::fs {
namespace {

// An empty `rel` is the root itself; joining it would add a trailing separator, "/srv/app"
// becoming "/srv/app/".
std::string joined_text(const std::filesystem::path& root, std::string_view rel) {
  if (rel.empty()) return path_text(root);
  return path_text(root / path_from_text(rel));
}

}  // namespace

// Static, with the root passed in, because the open functions report failures before a Root
// exists.
InstallerError Root::error_of(const platform::SysError& error, std::string_view rel,
                              const std::filesystem::path& root) {
  if (error.unsafe_component()) return kUnsafeParent(rel);
  return io_error(error.text, joined_text(root, rel));
}

// Takes the error by value, so the path is added to a copy and the caller's `unsafe` can be used
// again.
InstallerError Root::naming(InstallerError error, std::string_view rel) const {
  error.details.push_back(joined_text(path_, rel));
  return error;
}

Result<std::optional<Root>> Root::open_if_exists(const std::filesystem::path& path,
                                                 const InstallerError& unsafe) {
  auto dir = platform::Dir::open(path);
  if (dir) return std::optional<Root>(Root(std::move(*dir), path));
  // Only "not found" becomes nullopt; a refused permission stays an error, so an unreadable folder
  // is not mistaken for an absent one.
  if (dir.error().not_found()) return std::nullopt;
  if (dir.error().unsafe_component()) return std::unexpected(unsafe);
  return std::unexpected(error_of(dir.error(), {}, path));
}

Result<Root> Root::open(const std::filesystem::path& path, const InstallerError& unsafe) {
  auto dir = platform::Dir::open(path);
  if (!dir) {
    // Tested before error_of, which would answer kUnsafeParent with an empty relative path here.
    if (dir.error().unsafe_component()) return std::unexpected(unsafe);
    return std::unexpected(error_of(dir.error(), {}, path));
  }
  return Root(std::move(*dir), path);
}

Result<Root> Root::open_folder(std::string_view rel, const InstallerError& unsafe) const {
  auto dir = dir_.open_dir(rel);
  // The child's path_ is the joined path, so its errors still name full paths: "c" below folder
  // "a/b" of "/srv" is reported as "/srv/a/b/c".
  if (dir) return Root(std::move(*dir), path_ / path_from_text(rel));
  if (dir.error().unsafe_component()) return std::unexpected(naming(unsafe, rel));
  return std::unexpected(error(dir.error(), rel));
}

Result<Root> Root::open_following(const std::filesystem::path& path) {
  // "." as the last component: the folder the path leads to, whatever links lead there.
  auto dir = platform::Dir::open(path / ".");
  if (!dir) return std::unexpected(error_of(dir.error(), {}, path));
  // Keeps the path without the added ".", so errors show it as the caller gave it.
  return Root(std::move(*dir), path);
}

Result<Root> Root::open_target(const std::filesystem::path& path) {
  // Looked at first, so that folders are made only for a path known to be missing.
  auto status = platform::entry_status(path);
  if (!status && !status.error().not_found()) return fail_io(status.error(), path);
  if (status && !status->is_real_directory()) return kUnsafeRoot.fail();
  if (!status)
    if (auto made = fs::ensure_directory(path); !made) return std::unexpected(made.error());
  // Judges the folder anew: a link put there since the look above still ends in kUnsafeRoot.
  return open(path, kUnsafeRoot());
}

Result<std::optional<EntryStatus>> Root::status(std::string_view rel) const {
  auto status = dir_.status(rel);
  if (status) return std::optional<EntryStatus>(*status);
  if (status.error().not_found()) return std::nullopt;
  return std::unexpected(error(status.error(), rel));
}

bool Root::exists(std::string_view rel) const {
  auto found = dir_.status(rel);
  return found.has_value();
}

Result<EntryStatus> Root::require(std::string_view rel) const {
  auto status = dir_.status(rel);
  if (!status) return std::unexpected(error(status.error(), rel));
  return *status;
}

Result<FileDigest> Root::hash(std::string_view rel) const {
  auto file = dir_.open_file(rel);
  if (!file) return std::unexpected(error(file.error(), rel));
  // Reads on from the opened file, so size and hash describe one file even if the name is given to
  // another meanwhile.
  auto digest = hash_stream(*file);
  if (!digest) return std::unexpected(error(digest.error(), rel));
  return std::move(*digest);
}

Result<std::string> Root::read(std::string_view rel, std::uint64_t max_bytes) const {
  auto text = dir_.read_file(rel, max_bytes);
  if (!text) return std::unexpected(error(text.error(), rel));
  return std::move(*text);
}

Result<std::vector<DirEntry>> Root::list(std::string_view rel) const {
  auto listing = dir_.list(rel);
  if (!listing) return std::unexpected(error(listing.error(), rel));
  return std::move(*listing);
}

Result<void> UnflushedFolders::flush(const Root& root) {
  // On a few lanes at once: the device's cache flushes of folders flushed together merge,
  // where one after the other each waits for its own. Nothing relies on any of them before
  // all have returned.
  const std::vector<std::string> folders(folders_.begin(), folders_.end());
  // Sized before the lanes start and written one slot per lane call, so the results need no lock.
  std::vector<Result<void>> flushed(folders.size());
  run_on_lanes(folders.size(), [&](std::size_t n) { flushed[n] = root.flush_folder(folders[n]); });
  // The first failure in the set's sorted order is returned, and the folders are all kept, so a
  // later call flushes every one again.
  for (auto& result : flushed)
    if (!result) return result;
  folders_.clear();
  return {};
}

Result<void> Root::ensure_directory(std::string_view rel, UnflushedFolders* unflushed) const {
  // Empty means the root, which resolve_relative_path would refuse.
  if (!rel.empty())
    if (auto checked = resolve_relative_path(path_, rel); !checked)
      return std::unexpected(checked.error());
  // Most folders exist already: one no-link resolution of the whole path shows that every
  // folder on the way is a real one.
  if (auto whole = dir_.status(rel); whole && whole->is_real_directory()) return {};
  // Grows by one component per round: "a/b/c" is looked at as "a", "a/b", then "a/b/c". An empty
  // `rel` has no components and succeeds.
  std::string current;
  for (const std::string_view part : components(rel)) {
    current = join(current, part);
    auto status = dir_.status(current);
    if (!status && status.error().not_found()) {
      const auto flush = unflushed ? Flush::later : Flush::now;
      auto made = dir_.create_directory(current, flush);
      // EEXIST means someone else made the entry after the look above; the second status below
      // decides whether it is a real folder.
      if (!made && made.error().code != EEXIST)
        return std::unexpected(error(made.error(), current));
      // The new name stands in the parent, so that is what needs the flush: "a" for "a/b", and the
      // empty path, the root, for "a". An entry made by someone else adds nothing.
      if (made && unflushed) unflushed->add(parent(current));
      status = dir_.status(current);
    }
    if (status && status->is_real_directory()) continue;
    // Names the whole `rel` the caller asked for, while the system errors below name the level
    // that failed.
    if (status || status.error().unsafe_component()) return kFolderReplaced.fail(rel);
    return std::unexpected(error(status.error(), current));
  }
  return {};
}

Result<void> Root::ensure_parent(std::string_view rel, UnflushedFolders* unflushed) const {
  // The full path is checked before it is cut, so a bad last component is caught too: "a/.." is
  // refused although its parent "a" would pass. This error goes out as it is, not wrapped in
  // kUnsafeParent.
  if (auto checked = resolve_relative_path(path_, rel); !checked)
    return std::unexpected(checked.error());
  // A trailing slash names the entry before it, as a path parser reads it.
  const auto folder = parent(rel.substr(0, rel.find_last_not_of('/') + 1));
  if (folder.empty()) return {};
  if (auto made = ensure_directory(folder, unflushed); !made) {
    InstallerError error = kUnsafeParent(rel);
    // Only the cause's message is carried over; its code and its own details are dropped.
    error.details.push_back(made.error().message);
    return std::unexpected(std::move(error));
  }
  return {};
}

Result<void> Root::create_directory(std::string_view rel, Flush flush) const {
  if (auto made = dir_.create_directory(rel, flush); !made)
    return std::unexpected(error(made.error(), rel));
  return {};
}

Result<void> Root::write_new(std::string_view rel, std::string_view bytes, bool executable) const {
  if (auto written = dir_.create_new_file(rel, bytes, executable); !written)
    return std::unexpected(error(written.error(), rel));
  return {};
}

Result<UnflushedFile> Root::write_new_unflushed(std::string_view rel,
                                                std::string_view bytes) const {
  auto written = dir_.create_unflushed_file(rel, bytes);
  if (!written) return std::unexpected(error(written.error(), rel));
  return std::move(*written);
}

// `rel` only names the file in an error; the flush goes through the open file.
Result<void> Root::flush(UnflushedFile& file, std::string_view rel) const {
  if (auto flushed = file.flush(); !flushed) return std::unexpected(error(flushed.error(), rel));
  return {};
}

Result<void> Root::flush_folder(std::string_view rel) const {
  if (auto flushed = dir_.flush_folder(rel); !flushed)
    return std::unexpected(error(flushed.error(), rel));
  return {};
}

Result<void> Root::append(std::string_view rel, std::string_view bytes) const {
  if (auto written = dir_.append_to_file(rel, bytes); !written)
    return std::unexpected(error(written.error(), rel));
  return {};
}

Result<void> Root::rename(std::string_view from, std::string_view to, Flush flush) const {
  if (auto renamed = dir_.rename(from, to, flush); !renamed) {
    return std::unexpected(rename_error(renamed.error(), from, to));
  }
  return {};
}

// Looks at the source after the failed call. With "tmp/x" still there and a target "a/b" in a
// missing folder, the error names "a/b".
InstallerError Root::rename_error(const platform::SysError& failure, std::string_view from,
                                  std::string_view to) const {
  // A source still there leaves the destination as what failed; a missing or unreachable
  // source is the failure itself.
  auto source = dir_.status(from);
  return error(failure, source ? to : from);
}

Result<bool> Root::rename_if_free(std::string_view from, std::string_view to, Flush flush) const {
  auto renamed = dir_.rename_no_replace(from, to, flush);
  if (renamed) return true;
  // The one failure that is an answer. Looking for a free name beforehand would leave a gap in
  // which another entry could take it.
  if (renamed.error().code == EEXIST) return false;
  return std::unexpected(rename_error(renamed.error(), from, to));
}

// The same call as in rename_if_free, but a taken name stays an error; the source has not moved,
// so rename_error names `to`.
Result<void> Root::rename_new(std::string_view from, std::string_view to, Flush flush) const {
  auto renamed = dir_.rename_no_replace(from, to, flush);
  if (!renamed) return std::unexpected(rename_error(renamed.error(), from, to));
  return {};
}

Result<FileDigest> Root::copy_new(std::string_view from, std::string_view to) const {
  Sha256 sha;
  FileDigest digest;
  // Each chunk is hashed and counted as it is copied, which spares a second read of the file.
  auto copied = dir_.copy_new_file(from, to, [&](std::string_view chunk) {
    sha.update(chunk);
    digest.size += chunk.size();
  });
  if (!copied) {
    auto source = dir_.status(from);
    // A source that is gone or is no regular file is taken as the cause; otherwise the error names
    // the destination.
    const bool source_failed = !source || !source->regular;
    return std::unexpected(error(copied.error(), source_failed ? from : to));
  }
  digest.sha256 = sha.hex_digest();
  return digest;
}

Result<void> Root::exchange(std::string_view a, std::string_view b) const {
  // A failure is reported against `a`, whichever of the two names caused it.
  if (auto swapped = dir_.exchange(a, b); !swapped)
    return std::unexpected(error(swapped.error(), a));
  return {};
}

Result<void> Root::remove_file(std::string_view rel) const {
  if (auto removed = dir_.remove_file(rel); !removed)
    return std::unexpected(error(removed.error(), rel));
  return {};
}

Result<bool> Root::remove_empty_directory(std::string_view rel) const {
  auto removed = dir_.remove_empty_directory(rel);
  if (removed) return true;
  const int code = removed.error().code;
  // POSIX lets rmdir report a folder that is not empty as either ENOTEMPTY or EEXIST, so both
  // count as "nothing to prune".
  if (code == ENOENT || code == ENOTEMPTY || code == EEXIST) return false;
  return std::unexpected(error(removed.error(), rel));
}

Result<void> Root::remove_tree(std::string_view rel) const {
  if (auto removed = dir_.remove_tree(rel); !removed)
    return std::unexpected(error(removed.error(), rel));
  return {};
}

Result<std::optional<Lock>> Root::lock(std::string_view rel, const InstallerError& unsafe) const {
  bool busy = false;
  auto lock = dir_.lock(rel, &busy);
  if (lock) return std::optional(std::move(*lock));
  // `busy` tells a lock held elsewhere from a real failure, so it is read before the entry is
  // examined.
  if (busy) return std::nullopt;
  // The open refuses a link (O_NOFOLLOW) and a folder (opened for writing); a link on the way
  // fails the same way and is the gate's own error.
  auto status = dir_.status(rel);
  // A count above 1 means the file has another hard-linked name; after a failed lock that is
  // answered with `unsafe` too.
  if (status && (status->is_link_or_directory() || status->links > 1))
    return std::unexpected(naming(unsafe, rel));
  return std::unexpected(error(lock.error(), rel));
}

// Compares whole components as text, without the disk: below "/srv/app", "/srv/app/x/y" gives
// "x/y", while "/srv/application" gives nullopt, which a plain prefix test would accept.
std::optional<std::string> relative_below(const std::filesystem::path& root,
                                          const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *r != *p) return std::nullopt;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  // The root itself does not count as lying below it.
  if (rest.empty()) return std::nullopt;
  return slash_relative_path(rest);
}

}  // namespace kovrix::fs
