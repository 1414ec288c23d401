// What each backend (files_posix.cpp, files_win32.cpp) supplies to files.cpp, which writes every
// function and member of files.hpp once on top of it. A primitive works on one name in an open
// folder, on an open file, or on a path as the system resolves it; files.cpp walks a relative
// path below a Dir itself, and a backend resolves several components in one call only where
// the system refuses every link on the way (open_beneath_at_once). A primitive that changes the
// disk takes a Permit, which only the fault seam of files.cpp makes, so that no change can be
// made around the seam. Errors are errno values on both backends (the Windows one maps its own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/sys_error.hpp"

namespace kovrix::platform {

// What opening a regular file fails with when the entry is something else: EISDIR for a
// folder, EINVAL for anything else that is not a regular file.
SysError not_regular(const EntryStatus& status);

}  // namespace kovrix::platform

namespace kovrix::platform::primitive {

// A name as the disk holds it: bytes on POSIX, UTF-16 on Windows.
using NativeName = std::filesystem::path::string_type;

// What may not stand in a name given to open_child (besides "", "." and "..").
#ifdef _WIN32
inline constexpr std::wstring_view kNotInName = L"\\/:";
#else
inline constexpr std::string_view kNotInName = "/";
#endif

SysResult<void> close(NativeHandle handle);

// Owns a handle for the length of one call.
class Handle {
 public:
  Handle() = default;
  explicit Handle(NativeHandle handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (handle_ != kNoHandle) (void)platform::primitive::close(handle_);
      handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
  }
  ~Handle() {
    if (handle_ != kNoHandle) (void)platform::primitive::close(handle_);
  }
  NativeHandle get() const { return handle_; }
  NativeHandle release() { return std::exchange(handle_, kNoHandle); }
  // Closes now, so that a failing close is reported.
  SysResult<void> close() { return platform::primitive::close(release()); }

 private:
  NativeHandle handle_ = kNoHandle;
};

// The open parent folder of an entry and the entry's name in it.
struct Parent {
  Handle folder;
  NativeName name;
};

// A regular file opened for reading, with what its status said then.
struct Opened {
  Handle file;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits (POSIX)
};

// A file opened for appending at its end.
struct Appending {
  Handle file;
  std::uint64_t length = 0;  // where the append begins
  bool created = false;      // its name is new and wants its folder flushed
};

// The same on every handle of one file or folder.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

enum class Rename { replace, no_replace, exchange };
// Whether an entry missing from a listing's status is an error or left out.
enum class Vanished { fail, skip };

// -- Resolution and reading -------------------------------------------------------------------

// One component of a relative path as a name (Windows refuses what it would read into one).
SysResult<NativeName> name_of(std::string_view component);
// A name of the disk as UTF-8 text.
std::string text_of(const NativeName& name);
// A new handle on the folder `at` itself.
SysResult<Handle> reopen_folder(NativeHandle at);
// The folder `parts` (at least one) names below `at`, no link crossed, in one call where the
// system resolves a whole path so; nothing where it cannot (the caller walks the components).
std::optional<SysResult<Handle>> open_beneath_at_once(NativeHandle at,
                                                      std::span<const std::string_view> parts);
// The folder `name` directly in `at`: a link or a file there fails with unsafe_component().
SysResult<Handle> open_folder_at(NativeHandle at, const NativeName& name);
// A folder named by an absolute path; the last component is never followed.
SysResult<Handle> open_folder_path(const std::filesystem::path& path);
// The parent of a path, reached as the path says (links above it followed).
SysResult<Parent> parent_following(const std::filesystem::path& path);
SysResult<EntryStatus> status_at(NativeHandle at, const NativeName& name);
SysResult<EntryStatus> status_of(NativeHandle handle);
SysResult<EntryStatus> status_of_path(const std::filesystem::path& path);
bool is_directory_following_links(const std::filesystem::path& path);
SysResult<FileId> identity_of(NativeHandle handle);
SysResult<FileId> identity_at(NativeHandle at, const NativeName& name);
// A regular file, never through a link, never a device or a FIFO.
SysResult<Opened> open_read_at(NativeHandle at, const NativeName& name);
SysResult<Opened> open_read_path(const std::filesystem::path& path);
// 0 at end of file.
SysResult<std::size_t> read(NativeHandle file, char* buffer, std::size_t size);
// The folder's entries, unsorted, not "." or "..", read through a listing of its own.
SysResult<std::vector<FolderEntry>> list(NativeHandle folder, Vanished vanished);
// ENOSYS where two names cannot be exchanged in one step.
SysResult<void> exchange_available();

// -- Durability, which changes no name and no content: not a mutation --------------------------

// Names made in the folder become durable (nothing to do where files carry their names).
SysResult<void> flush_folder(NativeHandle folder);
// Starts the device's write of a file's data without waiting for it; only a hint.
void start_write_back(NativeHandle file);

// -- Changes, each behind the seam ------------------------------------------------------------

class Seam;
// Proof that a change passed the fault seam (files.cpp); nothing else can make one.
class Permit {
  friend class Seam;
  Permit() = default;
};

SysResult<void> make_folder_at(Permit, NativeHandle at, const NativeName& name);
// Create-new for writing, never through a link; `mode` as open(2) takes it (POSIX).
SysResult<Handle> create_at(Permit, NativeHandle at, const NativeName& name, std::uint32_t mode);
SysResult<void> write_all(Permit, NativeHandle file, std::string_view bytes);
// Cuts the file back to `length` bytes.
void cut_back(Permit, NativeHandle file, std::uint64_t length);
// Permission bits exactly, not through the umask (nothing to do on Windows).
SysResult<void> set_mode(Permit, NativeHandle file, std::uint32_t mode);
SysResult<void> flush(Permit, NativeHandle file);
// An existing regular file at its end, or a new one, never through a link.
SysResult<Appending> open_append_at(Permit, NativeHandle at, const NativeName& name);
SysResult<void> rename_at(Permit, const Parent& from, const Parent& to, Rename kind);
// The entry itself (a link, never its target); `folder`: it must be an empty folder, or must not
// be a folder at all.
SysResult<void> remove_at(Permit, NativeHandle at, const NativeName& name, bool folder);
// Opens the lock file (creating it, never through a link) for locking.
SysResult<Handle> open_lock_file_at(Permit, NativeHandle at, const NativeName& name);
// An exclusive lock of the whole file, not waiting: EWOULDBLOCK when another holder has it.
SysResult<void> lock_now(Permit, NativeHandle file);

}  // namespace kovrix::platform::primitive
