// The POSIX primitives of files.cpp: descriptors, *at() calls relative to a verified folder,
// and openat2 where the kernel has it.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <span>
#include <utility>

#include "platform/file_primitives.hpp"

namespace kovrix::platform {
namespace {

using primitive::Handle;
using primitive::NativeName;

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
// Where a destructor runs on return, the error is already built by then.
std::unexpected<SysError> last_error() {
  return std::unexpected(errno_error(errno));
}

SysResult<void> done_unless(int rc) {
  if (rc != 0) return last_error();
  return {};
}

// At most one of the three flags is set; a FIFO, socket or device leaves all of them false. A link
// can show up only when the stat came from a call that does not follow links.
EntryStatus status_of_stat(const struct stat& st) {
  EntryStatus status;
  status.directory = S_ISDIR(st.st_mode);
  status.link = S_ISLNK(st.st_mode);
  status.regular = S_ISREG(st.st_mode);
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.links = static_cast<std::uint32_t>(st.st_nlink);
  return status;
}

// O_DIRECTORY makes anything but a folder fail, and O_NOFOLLOW refuses a link, but only at the
// last component of the path.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

SysResult<Handle> opened(int fd) {
  if (fd < 0) return last_error();
  return Handle(fd);
}

// Opens a regular file without following a link. O_NONBLOCK keeps a FIFO planted at the path
// from blocking the open; fstat then refuses it. The entry is looked at first: opening a device
// node runs its driver's open, whatever follows.
SysResult<primitive::Opened> open_regular_at(int at_fd, const char* name, int flags,
                                             mode_t mode = 0) {
  struct stat before;
  if (::fstatat(at_fd, name, &before, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(before.st_mode)) return std::unexpected(errno_error(ELOOP));
    if (!S_ISREG(before.st_mode)) return std::unexpected(not_regular(status_of_stat(before)));
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    // A missing entry is acceptable only when the caller wants it created. Without O_CREAT the
    // ENOENT goes back as it is, and open_append_at relies on that to tell "absent" from other
    // failures.
    return last_error();
  }
  auto file = opened(::openat(at_fd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
  if (!file) return std::unexpected(file.error());
  struct stat st;
  if (::fstat(file->get(), &st) != 0) return last_error();
  // The entry may have been swapped between the first look and the open, so the type is checked
  // again on the descriptor. Size and mode come from this second stat too, and so describe the
  // file actually opened.
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(status_of_stat(st)));
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100644
  // becomes 0644.
  return primitive::Opened{std::move(*file), static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::uint32_t>(st.st_mode & 07777)};
}

#ifdef KOVRIX_TEST_HOOKS
std::atomic<bool> openat2_allowed{true};
#else
constexpr bool openat2_allowed = true;
#endif
// Set at the first ENOSYS and never cleared, so later lookups skip the system call. Relaxed order
// is enough: the flag guards no other data, and a thread that still reads false merely makes one
// more failing call.
std::atomic<bool> openat2_missing{false};

// Parts "a", "b", "c" give "a/b/c". The system call needs one null-terminated string, which string
// views do not provide.
std::string joined(std::span<const std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

}  // namespace

#ifdef KOVRIX_TEST_HOOKS
void use_openat2(bool enabled) {
  openat2_allowed = enabled;
}
#endif

namespace primitive {

// Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just been given.
SysResult<void> close(NativeHandle handle) {
  return done_unless(::close(handle));
}

// -- Resolution and reading -------------------------------------------------------------------

SysResult<NativeName> name_of(std::string_view component) {
  return NativeName(component);
}

std::string text_of(const NativeName& name) {
  return name;
}

// Opening "." gives a new open file description with its own read position, which a dup would
// share with the original.
SysResult<Handle> reopen_folder(NativeHandle at) {
  return opened(::openat(at, ".", kFolderFlags));
}

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; nothing on a kernel without it.
std::optional<SysResult<Handle>> open_beneath_at_once(NativeHandle at,
                                                      std::span<const std::string_view> parts) {
  // An empty optional means "walk the components yourself"; an error inside it is a final answer
  // and no reason to fall back.
  if (!openat2_allowed || openat2_missing.load(std::memory_order_relaxed)) return std::nullopt;
  const std::string path = joined(parts);
  open_how how{};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // The attempts run from 0 to 8, so there are at most nine calls; EAGAIN from the ninth is
  // returned as an error.
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
    if (fd >= 0) return Handle(static_cast<int>(fd));
    // EAGAIN: a rename elsewhere on the file system raced the lookup; it is safe to retry.
    if (errno == EAGAIN && attempt < 8) continue;
    if (errno != ENOSYS) return last_error();
    openat2_missing = true;
    return std::nullopt;
  }
}

// The name must be a single component: given "a/b", a link at "a" would be followed.
SysResult<Handle> open_folder_at(NativeHandle at, const NativeName& name) {
  return opened(::openat(at, name.c_str(), kFolderFlags));
}

SysResult<Handle> open_folder_path(const std::filesystem::path& path) {
  return opened(::open(path.c_str(), kFolderFlags));
}

// Links in the parent path are followed, the last one included; the leaf is only split off, not
// looked at. "x" gives "." and "x", while "a/b/" gives "a/b" and an empty name.
SysResult<Parent> parent_following(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  auto folder = opened(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(folder.error());
  return Parent{std::move(*folder), path.filename().native()};
}

SysResult<EntryStatus> status_at(NativeHandle at, const NativeName& name) {
  struct stat st;
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return status_of_stat(st);
}

SysResult<EntryStatus> status_of(NativeHandle handle) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return last_error();
  return status_of_stat(st);
}

SysResult<EntryStatus> status_of_path(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  return status_of_stat(st);
}

// Every failure counts as false, a dangling link or a folder that may not be searched included.
bool is_directory_following_links(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An inode number is unique only within its device, so both are needed to compare two entries.
SysResult<FileId> identity_of(NativeHandle handle) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return last_error();
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

SysResult<FileId> identity_at(NativeHandle at, const NativeName& name) {
  struct stat st;
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

SysResult<Opened> open_read_at(NativeHandle at, const NativeName& name) {
  return open_regular_at(at, name.c_str(), O_RDONLY);
}

SysResult<Opened> open_read_path(const std::filesystem::path& path) {
  return open_regular_at(AT_FDCWD, path.c_str(), O_RDONLY);
}

SysResult<std::size_t> read(NativeHandle file, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(file, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

SysResult<std::vector<FolderEntry>> list(NativeHandle folder, Vanished vanished) {
  // A descriptor of its own, which the listing takes over: its place in the folder is its own.
  int fd = ::openat(folder, ".", kFolderFlags);
  if (fd < 0) return last_error();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // fdopendir takes the descriptor over only on success, so it is closed here; errno is saved
    // first because close may change it.
    int code = errno;
    ::close(fd);
    return std::unexpected(errno_error(code));
  }
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  std::vector<FolderEntry> result;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return last_error();
      return result;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto status = status_at(::dirfd(dir), entry->d_name);
    if (!status) {
      // An entry can be removed between readdir and its status call. Any other failure discards
      // the whole listing, not just this entry.
      if (vanished == Vanished::skip && status.error().not_found()) continue;
      return std::unexpected(status.error());
    }
    result.push_back(FolderEntry{std::filesystem::path(name), *status});
  }
}

// Nothing is probed in advance; a file system that cannot exchange entries shows up as an error
// from rename_at.
SysResult<void> exchange_available() {
  return {};
}

// -- Durability -------------------------------------------------------------------------------

SysResult<void> flush_folder(NativeHandle folder) {
  return done_unless(::fsync(folder));
}

// Offset 0 with length 0 covers the whole file. This only starts the writing and neither waits nor
// commits metadata, so its result is ignored and durability still rests on flush.
void start_write_back(NativeHandle file) {
#ifdef __linux__
  (void)::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
#endif
}

// -- Changes ----------------------------------------------------------------------------------

SysResult<void> make_folder_at(Permit, NativeHandle at, const NativeName& name) {
  return done_unless(::mkdirat(at, name.c_str(), 0777));
}

// O_EXCL fails with EEXIST on any existing entry, even a dangling link, so no type check is
// needed. The umask trims the mode (0777 under 022 gives 0755); set_mode is not subject to it.
SysResult<Handle> create_at(Permit, NativeHandle at, const NativeName& name, std::uint32_t mode) {
  return opened(::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
}

SysResult<void> write_all(Permit, NativeHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write may be short: if 4 of 10 bytes go out, the loop continues with the other 6. After an
    // error, the bytes already written stay in the file.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void cut_back(Permit, NativeHandle file, std::uint64_t length) {
  (void)::ftruncate(file, static_cast<off_t>(length));
}

SysResult<void> set_mode(Permit, NativeHandle file, std::uint32_t mode) {
  return done_unless(::fchmod(file, static_cast<mode_t>(mode)));
}

SysResult<void> flush(Permit, NativeHandle file) {
  return done_unless(::fsync(file));
}

SysResult<Appending> open_append_at(Permit, NativeHandle at, const NativeName& name) {
  auto existing = open_regular_at(at, name.c_str(), O_WRONLY | O_APPEND);
  if (existing) return Appending{std::move(existing->file), existing->size, false};
  if (!existing.error().not_found()) return std::unexpected(existing.error());
  // O_EXCL keeps the "created" answer true: if someone else makes the file after the first
  // attempt, this fails with EEXIST instead of reporting a length of 0 for a file that may hold
  // data.
  auto created = open_regular_at(at, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
  if (!created) return std::unexpected(created.error());
  return Appending{std::move(created->file), 0, true};
}

// Flushes nothing; the new names become durable only once both parent folders are flushed.
SysResult<void> rename_at(Permit, const Parent& from, const Parent& to, Rename kind) {
  const unsigned flags = kind == Rename::exchange     ? RENAME_EXCHANGE
                         : kind == Rename::no_replace ? RENAME_NOREPLACE
                                                      : 0;
  return done_unless(
      ::renameat2(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str(), flags));
}

// The flag must match the entry: without AT_REMOVEDIR a folder is refused, and with it anything
// but an empty folder is. A link is removed itself, not its target.
SysResult<void> remove_at(Permit, NativeHandle at, const NativeName& name, bool folder) {
  return done_unless(::unlinkat(at, name.c_str(), folder ? AT_REMOVEDIR : 0));
}

// Without O_EXCL or O_TRUNC, an existing lock file is opened with its content untouched.
SysResult<Handle> open_lock_file_at(Permit, NativeHandle at, const NativeName& name) {
  auto file = open_regular_at(at, name.c_str(), O_RDWR | O_CREAT, 0666);
  if (!file) return std::unexpected(file.error());
  return std::move(file->file);
}

// A lock held elsewhere returns at once as EWOULDBLOCK; only an interrupted call is repeated. The
// lock belongs to the open file description and lasts until that is closed.
SysResult<void> lock_now(Permit, NativeHandle file) {
  while (::flock(file, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

}  // namespace primitive
}  // namespace kovrix::platform
