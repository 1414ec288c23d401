// The only file-system code of the installer. Every call that changes the disk goes through
// here, so that test builds can end the process at the N-th mutation (see fault.hpp).
// Nothing here follows a symbolic link unless it says so.
//
// A create that fails after its name was made (a failed write, flush or permission change)
// leaves that name behind: a folder, or a file holding whatever part was written, perhaps not
// durable. Nothing here removes what it made, so a caller that must not leave a partial file
// writes into a folder its own cleanup or recovery deletes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovrix::platform {

// An open file or folder: a descriptor on POSIX, a HANDLE on Windows (no OS header needed here).
#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

// An OS failure: errno and its text (strerror). The Windows backend maps its error codes onto
// the same errno values, so callers test one set.
struct SysError {
  int code = 0;
  std::string text;
  bool not_found() const;
  // A folder on the way to the entry is a link or not a folder at all.
  bool unsafe_component() const;
};
template <class T>
using SysResult = std::expected<T, SysError>;

// What lstat says about an entry, without following a link.
struct EntryStatus {
  bool directory = false;  // a real directory (never a link)
  bool link = false;       // a symbolic link, wherever it points
  bool regular = false;    // a regular file
  std::uint64_t size = 0;
  std::uint32_t links = 1;  // names the entry has (hard links)

  bool is_real_directory() const { return directory && !link; }
  bool is_link_or_directory() const { return directory || link; }
};

SysResult<EntryStatus> entry_status(const std::filesystem::path& path);

#ifdef _WIN32
// The no-follow status Windows attributes (FILE_ATTRIBUTE_*) and reparse tag make: a reparse
// point whose tag is a name surrogate (a symbolic link, a junction) is a link and neither a
// folder nor a file; one with any other tag (a cloud-file placeholder, a deduplicated file) is
// judged by its other attributes. `reparse_tag` counts only with the reparse-point attribute.
EntryStatus status_from_attributes(std::uint32_t attributes, std::uint32_t reparse_tag,
                                   std::uint64_t size);
#endif

// Exactly one folder (EEXIST is an error).
SysResult<void> create_directory(const std::filesystem::path& path);
// The folder and its missing ancestors; an existing folder is fine.
SysResult<void> create_directories(const std::filesystem::path& path);
// O_CREAT|O_EXCL|O_NOFOLLOW, write all, fsync the file and its parent folder.
SysResult<void> create_new_file(const std::filesystem::path& path, std::string_view bytes);
// Appends with O_APPEND (creating the file, never through a link), then fsync; a failed write
// cuts the file back to its length before the append.
SysResult<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);
// rename(2), replacing the destination; then fsync of both parent folders.
SysResult<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);
// renameat2(RENAME_EXCHANGE): each path names the other's entry afterwards, and at no moment is
// either name missing. Both must exist. Then fsync of both parent folders.
SysResult<void> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b);
SysResult<void> remove_file(const std::filesystem::path& path);  // a file or a link itself
SysResult<void> remove_empty_directory(const std::filesystem::path& path);
// Removes a folder tree without following links inside it.
SysResult<void> remove_tree(const std::filesystem::path& path);

// Reads a whole regular file opened with O_NOFOLLOW; refuses anything larger than max_bytes.
SysResult<std::string> read_file(const std::filesystem::path& path,
                                 std::uint64_t max_bytes = UINT64_MAX);

// A read-only descriptor on a regular file, opened with O_NOFOLLOW (for streaming hashes).
class ReadFile {
 public:
  static SysResult<ReadFile> open(const std::filesystem::path& path);
  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&& other) noexcept;
  ~ReadFile();
  // What the file's status said when it was opened; it may have changed since.
  std::uint64_t size_at_open() const { return size_at_open_; }
  // 0 at end of file.
  SysResult<std::size_t> read(char* buffer, std::size_t size);

 private:
  friend class Dir;
  ReadFile(NativeHandle fd, std::uint64_t size_at_open) : fd_(fd), size_at_open_(size_at_open) {}
  NativeHandle fd_ = kNoHandle;
  std::uint64_t size_at_open_ = 0;
};

// A new file written in full whose flush is left to the caller, so that the flushes of many
// files overlap instead of each waiting for the device in turn. Its write-back has started;
// nothing of it (its name included) is durable before flush() and a flush of its folder.
class UnflushedFile {
 public:
  UnflushedFile(UnflushedFile&& other) noexcept;
  UnflushedFile& operator=(UnflushedFile&& other) noexcept;
  ~UnflushedFile();
  // fsync of the file, then close.
  SysResult<void> flush();

 private:
  friend class Dir;
  explicit UnflushedFile(NativeHandle fd) : fd_(fd) {}
  NativeHandle fd_ = kNoHandle;
};

// Names in a folder (not "." or ".."), unsorted, with their no-follow status.
struct DirEntry {
  std::string name;
  EntryStatus status;
};
SysResult<std::vector<DirEntry>> list_directory(const std::filesystem::path& path);

// An entry of a folder with its name as the disk holds it (bytes on POSIX, UTF-16 on Windows),
// so that a walk descends by the name itself and turns it into text only to report it.
struct FolderEntry {
  std::filesystem::path name;
  EntryStatus status;
};

class ExclusiveLock;

// A folder held open by its descriptor: the capability every path below it is reached through.
// A relative path given to a member is resolved from this folder one component at a time
// without following any link (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_MAGICLINKS where the kernel has it, otherwise openat(O_NOFOLLOW | O_DIRECTORY)
// per component), and the change is made relative to the verified parent's descriptor. A link
// or a file at any folder component fails with unsafe_component(); a ".." component, an
// absolute path and an empty leaf are refused with EINVAL. A link at the last component is
// seen as itself (status), removed as itself, and never opened.
class Dir {
 public:
  // Whether a change to a folder's names is flushed at once or left to the caller's later
  // flush_folder() of that folder, before anything relies on the name.
  enum class Flush { now, later };

  // A folder named by an absolute path: links above its last component are followed, the last
  // never (a root that is itself a link fails with ELOOP or ENOTDIR).
  static SysResult<Dir> open(const std::filesystem::path& path);
  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  ~Dir();

  // The folder at `rel` below this one.
  SysResult<Dir> open_dir(std::string_view rel) const;
  SysResult<EntryStatus> status(std::string_view rel) const;
  SysResult<std::vector<DirEntry>> list(std::string_view rel = {}) const;
  SysResult<ReadFile> open_file(std::string_view rel) const;
  // This folder's own entries, read through its handle; one removed meanwhile is left out.
  SysResult<std::vector<FolderEntry>> entries() const;
  // The folder `name` (one entry of entries()) directly in this one, opened from this handle
  // alone: a link or a file there fails with unsafe_component().
  SysResult<Dir> open_child(const std::filesystem::path& name) const;
  SysResult<std::string> read_file(std::string_view rel,
                                   std::uint64_t max_bytes = UINT64_MAX) const;

  // Exactly one folder (EEXIST is an error), flushed into its parent unless Flush::later.
  SysResult<void> create_directory(std::string_view rel, Flush flush = Flush::now) const;
  // Create-new (O_EXCL), write all, flush the file and its folder. `executable` gives the
  // owner, group and others the right to run it.
  SysResult<void> create_new_file(std::string_view rel, std::string_view bytes,
                                  bool executable = false) const;
  // create_new_file without its two flushes (UnflushedFile).
  SysResult<UnflushedFile> create_unflushed_file(std::string_view rel,
                                                 std::string_view bytes) const;
  // fsync of the folder at `rel` (empty: this one): the names made in it become durable.
  SysResult<void> flush_folder(std::string_view rel = {}) const;
  // Copies the regular file `from` to the new file `to` (create-new) in chunks, handing each
  // chunk to `on_chunk` as it is written, so that a file of any size is copied and hashed in
  // constant memory. The copy keeps the source's permission bits; it and its folder are
  // flushed. A copy that fails midway leaves `to` partly written (on POSIX, with the source's
  // owner bits only).
  SysResult<void> copy_new_file(std::string_view from, std::string_view to,
                                const std::function<void(std::string_view)>& on_chunk) const;
  // A failed write cuts the file back to its length before the append.
  SysResult<void> append_to_file(std::string_view rel, std::string_view bytes) const;
  // renameat(2) between two entries below this folder, replacing the destination; then fsync
  // of both parents, or with Flush::later none: the caller flushes the destination's folder
  // (flush_folder) before anything relies on the new name.
  SysResult<void> rename(std::string_view from, std::string_view to,
                         Flush flush = Flush::now) const;
  // rename() that never replaces: EEXIST when anything stands at `to` (renameat2
  // RENAME_NOREPLACE; a move without the replace flag on Windows), so that "only where the name
  // is free" holds at the moment of the rename and not just at an earlier check.
  SysResult<void> rename_no_replace(std::string_view from, std::string_view to,
                                    Flush flush = Flush::now) const;
  // renameat2(RENAME_EXCHANGE) of two existing entries below this folder; then fsync of both
  // parents.
  SysResult<void> exchange(std::string_view a, std::string_view b) const;
  SysResult<void> remove_file(std::string_view rel) const;
  SysResult<void> remove_empty_directory(std::string_view rel) const;
  // A folder tree (never entering a link inside it), or a single file or link.
  SysResult<void> remove_tree(std::string_view rel) const;
  SysResult<ExclusiveLock> lock(std::string_view rel, bool* busy) const;

 private:
  explicit Dir(NativeHandle fd) : fd_(fd) {}
  NativeHandle fd_ = kNoHandle;
};

#ifdef KOVRIX_TEST_HOOKS
// Lets a test run the per-component fallback on a kernel that has openat2.
void use_openat2(bool enabled);
#endif

// flock(LOCK_EX|LOCK_NB) on a descriptor of its own: refuses another process, another thread
// and a second descriptor in this process at once; released on destruction or process death.
class ExclusiveLock {
 public:
  // Opens (creating, never through a link) and locks. `busy` is set when another holder has it.
  static SysResult<ExclusiveLock> acquire(const std::filesystem::path& path, bool* busy);
  ExclusiveLock(ExclusiveLock&& other) noexcept;
  ExclusiveLock& operator=(ExclusiveLock&& other) noexcept;
  ~ExclusiveLock();

 private:
  friend class Dir;
  explicit ExclusiveLock(NativeHandle fd) : fd_(fd) {}
  NativeHandle fd_ = kNoHandle;
};

}  // namespace kovrix::platform
