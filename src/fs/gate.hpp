// The capability every install target, the bundle folder and the content cache are reached
// through. A Root holds one descriptor of its folder, opened when the Root is made; a relative
// path below it is resolved one component at a time from that descriptor without following any
// link, and every change is made relative to the verified parent's descriptor (platform::Dir),
// so a link planted anywhere on the way, even between a check and a use, is refused rather than
// crossed. The folder's own path is resolved again only by opening another Root: an operation
// on an install target opens the target's Root once (install/operation.hpp) and hands it, with
// relative paths, to every step.
//
// Every OS error met through a Root becomes an InstallerError in its members, one way
// (error_of), which walk.hpp shares:
//   - a link or a file at a folder component of the path: "unsafe_parent",
//     "Родительский путь небезопасен: " + the relative path, except where a member takes the
//     caller's `unsafe` error or names its own (ensure_directory);
//   - anything else: "io_error" with the system's text, the path named in `details`.
// safe_paths.hpp's one path-based call (ensure_directory, for folders outside any target)
// turns the errors of its platform calls into "io_error" too (fail_io), with the same text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "fs/safe_paths.hpp"
#include "platform/files.hpp"

namespace kovrix::fs {

using platform::DirEntry;
using Lock = platform::ExclusiveLock;
// Whether a change to a folder's names is flushed at once or by a later flush_folder().
using Flush = platform::Dir::Flush;
// A file written with its write-back started, flushed by Root::flush.
using platform::UnflushedFile;

class Root;

// Folders that gained names whose flush was put off: each is flushed once, after the last name
// made in it, instead of once per name. Paths are relative to the Root they are flushed through.
class UnflushedFolders {
 public:
  void add(std::string_view folder) { folders_.emplace(folder); }
  bool contains(std::string_view folder) const { return folders_.contains(folder); }
  // Each folder flushed once; then none is left.
  Result<void> flush(const Root& root);

 private:
  std::set<std::string, std::less<>> folders_;
};

class Root {
 public:
  // Opens an existing folder; a missing one is "io_error", one that is a link or a file is
  // `unsafe`'s error (the caller names what the folder is for).
  static Result<Root> open(const std::filesystem::path& path, const InstallerError& unsafe);
  // The same, with nullopt for a folder that does not exist.
  static Result<std::optional<Root>> open_if_exists(const std::filesystem::path& path,
                                                    const InstallerError& unsafe);
  // An existing folder reached as its path says, a link at its last component followed too:
  // for a folder the user placed where they liked, whose contents alone are ours.
  static Result<Root> open_following(const std::filesystem::path& path);
  // An install target's root, made with its parents when missing; one that is a link or a
  // file is kUnsafeRoot, and a failure other than "not found" is reported, not answered by
  // making folders.
  static Result<Root> open_target(const std::filesystem::path& path);
  const std::filesystem::path& path() const { return path_; }
  // The folder at `rel` as a root of its own; a link or a file there or on the way is
  // `unsafe`'s error with the folder's path in `details`.
  Result<Root> open_folder(std::string_view rel, const InstallerError& unsafe) const;

  // What stands at `rel`, without following a link there; nullopt when nothing does.
  Result<std::optional<EntryStatus>> status(std::string_view rel) const;
  // Whether something stands at `rel`; false too where it cannot be looked at.
  bool exists(std::string_view rel) const;
  // What stands at `rel`, which must be there: a missing entry fails with the system's own
  // error for it, the path named as every other error of the gate names it.
  Result<EntryStatus> require(std::string_view rel) const;
  // A regular file only (a link, folder, FIFO or device is refused with "io_error").
  Result<FileDigest> hash(std::string_view rel) const;
  Result<std::string> read(std::string_view rel, std::uint64_t max_bytes = UINT64_MAX) const;
  Result<std::vector<DirEntry>> list(std::string_view rel) const;

  // Every folder of `rel` that is missing is created one level at a time; one that is a link
  // or a file fails with kFolderReplaced naming `rel`, an unacceptable `rel` with kUnsafePath
  // (empty is the root itself). With `unflushed`, a new folder's parent is not flushed but
  // added there.
  Result<void> ensure_directory(std::string_view rel, UnflushedFolders* unflushed = nullptr) const;
  // ensure_directory() of the folder the file `rel` stands in; a failure there is kUnsafeParent
  // naming the file, not a folder the caller never asked about, and the real cause (a full
  // disk, a refused permission) is its detail.
  Result<void> ensure_parent(std::string_view rel, UnflushedFolders* unflushed = nullptr) const;
  // Exactly one folder in an existing one; one that exists already is an error. Flush::later
  // as platform::Dir::create_directory has it.
  Result<void> create_directory(std::string_view rel, Flush flush = Flush::now) const;
  // Create-new in an existing folder, write all, flush the file and its folder.
  Result<void> write_new(std::string_view rel, std::string_view bytes,
                         bool executable = false) const;
  // write_new in steps, so that the flushes of many files overlap: the file written with its
  // write-back started; then flush(file, rel), then flush_folder() of its folder.
  Result<UnflushedFile> write_new_unflushed(std::string_view rel, std::string_view bytes) const;
  Result<void> flush(UnflushedFile& file, std::string_view rel) const;
  Result<void> flush_folder(std::string_view rel) const;
  Result<void> append(std::string_view rel, std::string_view bytes) const;
  // Flush::later leaves the folders to a later flush_folder().
  Result<void> rename(std::string_view from, std::string_view to, Flush flush = Flush::now) const;
  // rename() only where nothing stands at `to`, checked by the rename itself: false when
  // something does (nothing moved).
  Result<bool> rename_if_free(std::string_view from, std::string_view to,
                              Flush flush = Flush::now) const;
  // rename() into a name that must be free: anything standing at `to` fails with the system's
  // own error for it, naming `to`.
  Result<void> rename_new(std::string_view from, std::string_view to,
                          Flush flush = Flush::now) const;
  // Copies the regular file `from` to the new file `to` in chunks, hashing as it goes: the
  // digest is of the bytes written. The copy keeps the source's permission bits.
  Result<FileDigest> copy_new(std::string_view from, std::string_view to) const;
  // Each name stands for the other's entry afterwards; at no moment is either missing.
  Result<void> exchange(std::string_view a, std::string_view b) const;
  Result<void> remove_file(std::string_view rel) const;
  // False when the folder is missing or not empty: nothing to prune there.
  Result<bool> remove_empty_directory(std::string_view rel) const;
  Result<void> remove_tree(std::string_view rel) const;
  // The lock file at `rel`, created when missing; nullopt while another holder has it. A link
  // or a folder standing there is `unsafe`'s error with the path in `details`.
  Result<std::optional<Lock>> lock(std::string_view rel, const InstallerError& unsafe) const;

  // The OS error of an operation on `rel`, as this gate reports it.
  static InstallerError error_of(const platform::SysError& error, std::string_view rel,
                                 const std::filesystem::path& root);
  // `error` with the full path of `rel` added to its details.
  InstallerError naming(InstallerError error, std::string_view rel) const;

 private:
  friend class Walk;  // walk.hpp
  Root(platform::Dir dir, std::filesystem::path path)
      : dir_(std::move(dir)), path_(std::move(path)) {}
  InstallerError error(const platform::SysError& error, std::string_view rel) const {
    return error_of(error, rel, path_);
  }
  InstallerError rename_error(const platform::SysError& failure, std::string_view from,
                              std::string_view to) const;

  platform::Dir dir_;
  std::filesystem::path path_;
};

// `path` relative to `root` as '/'-separated text, or nullopt when it does not lie below it.
std::optional<std::string> relative_below(const std::filesystem::path& root,
                                          const std::filesystem::path& path);

}  // namespace kovrix::fs
