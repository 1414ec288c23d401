#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fault.hpp"

namespace kovrix::platform {
namespace {

SysError sys_error(int code) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in `buffer`.
  return SysError{code, strerror_r(code, buffer, sizeof buffer)};
}

std::unexpected<SysError> last_error() {
  return std::unexpected(sys_error(errno));
}

std::unexpected<SysError> not_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return std::unexpected(sys_error(EISDIR));
  return std::unexpected(SysError{EINVAL, "Not a regular file"});
}

EntryStatus status_of(const struct stat& st) {
  EntryStatus status;
  status.directory = S_ISDIR(st.st_mode);
  status.link = S_ISLNK(st.st_mode);
  status.regular = S_ISREG(st.st_mode);
  status.size = static_cast<std::uint64_t>(st.st_size);
  return status;
}

// Owns a descriptor for the length of one call.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now so that a failing close is reported.
  SysResult<void> close() {
    if (::close(std::exchange(fd_, -1)) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

// Opens a regular file without following a link. O_NONBLOCK keeps a FIFO planted at the path
// from blocking the open; fstat then refuses it. `size`, when given, receives the file's size.
SysResult<int> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0,
                            std::uint64_t* size = nullptr) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return last_error();
  Fd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return not_regular(st);
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return owned.release();
}

SysResult<void> write_all(int fd, std::string_view bytes) {
  fault::before_mutation();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::filesystem::path parent_or_current(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// A new or renamed name is durable only once its folder has been flushed. Removals are not
// flushed: one lost to a power cut leaves an entry that recovery and the next scan handle.
SysResult<void> sync_directory(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

SysResult<void> sync_file_and_parent(Fd& fd, const std::filesystem::path& path) {
  fault::before_mutation();
  if (::fsync(fd.get()) != 0) return last_error();
  if (auto closed = fd.close(); !closed) return closed;
  return sync_directory(parent_or_current(path));
}

SysResult<void> make_directory(const std::filesystem::path& path) {
  fault::before_mutation();
  if (::mkdir(path.c_str(), 0777) != 0) return last_error();
  return sync_directory(parent_or_current(path));
}

bool is_directory_following_links(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder opened without following a link, listed through its descriptor.
class Directory {
 public:
  static SysResult<Directory> open(int at_fd, const char* path) {
    int fd = ::openat(at_fd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_error();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      int code = errno;
      ::close(fd);
      return std::unexpected(sys_error(code));
    }
    return Directory(dir);
  }
  Directory(Directory&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  Directory& operator=(Directory&&) = delete;
  ~Directory() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  int fd() const { return ::dirfd(dir_); }

  SysResult<std::vector<DirEntry>> entries() {
    std::vector<DirEntry> result;
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) return last_error();
        return result;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::fstatat(fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
      result.push_back(DirEntry{std::string(name), status_of(st)});
    }
  }

 private:
  explicit Directory(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

// Empties a folder and everything below it, working relative to descriptors so that a link
// inside is removed, never entered.
SysResult<void> remove_contents(Directory& dir) {
  auto entries = dir.entries();
  if (!entries) return std::unexpected(entries.error());
  for (const DirEntry& entry : *entries) {
    int flags = 0;
    if (entry.status.is_real_directory()) {
      auto child = Directory::open(dir.fd(), entry.name.c_str());
      if (!child) return std::unexpected(child.error());
      if (auto emptied = remove_contents(*child); !emptied) return emptied;
      flags = AT_REMOVEDIR;
    }
    fault::before_mutation();
    if (::unlinkat(dir.fd(), entry.name.c_str(), flags) != 0) return last_error();
  }
  return {};
}

}  // namespace

bool SysError::not_found() const {
  return code == ENOENT;
}

SysResult<EntryStatus> entry_status(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  return status_of(st);
}

SysResult<void> create_directory(const std::filesystem::path& path) {
  return make_directory(path);
}

SysResult<void> create_directories(const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(sys_error(ENOENT));
  if (is_directory_following_links(path)) return {};
  // "a/b/" names the folder "a/b".
  if (!path.has_filename()) return platform::create_directories(path.parent_path());
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && !is_directory_following_links(parent)) {
    if (auto made = platform::create_directories(parent); !made) return made;
  }
  auto made = make_directory(path);
  // Another creator may have won the race; a folder is all that was asked for.
  if (!made && made.error().code == EEXIST && is_directory_following_links(path)) return {};
  return made;
}

SysResult<void> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  fault::before_mutation();
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return last_error();
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  return sync_file_and_parent(fd, path);
}

SysResult<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  fault::before_mutation();
  auto opened = open_regular(path, O_WRONLY | O_APPEND);
  bool created = false;
  if (!opened && opened.error().not_found()) {
    created = true;
    opened = open_regular(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
  }
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (created) return sync_file_and_parent(fd, path);
  fault::before_mutation();
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

SysResult<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  fault::before_mutation();
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  std::filesystem::path from_parent = parent_or_current(from);
  std::filesystem::path to_parent = parent_or_current(to);
  if (auto synced = sync_directory(to_parent); !synced) return synced;
  if (from_parent != to_parent) return sync_directory(from_parent);
  return {};
}

SysResult<void> remove_file(const std::filesystem::path& path) {
  fault::before_mutation();
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

SysResult<void> remove_empty_directory(const std::filesystem::path& path) {
  fault::before_mutation();
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

SysResult<void> remove_tree(const std::filesystem::path& path) {
  auto status = entry_status(path);
  if (!status) return std::unexpected(status.error());
  if (!status->is_real_directory()) return remove_file(path);
  auto dir = Directory::open(AT_FDCWD, path.c_str());
  if (!dir) return std::unexpected(dir.error());
  if (auto emptied = remove_contents(*dir); !emptied) return emptied;
  return remove_empty_directory(path);
}

SysResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  // Sized from the status, so a large file is read in one piece into one allocation. The size
  // is only a hint: the file may grow or shrink while it is read, and one byte beyond it shows
  // the end (or the growth) without a second pass.
  std::string content;
  std::size_t used = 0;
  std::size_t capacity = static_cast<std::size_t>(std::min(file->size_at_open(), max_bytes)) + 1;
  for (;;) {
    if (used == capacity) capacity += std::max<std::size_t>(capacity, 16384);
    SysResult<std::size_t> n = 0;
    content.resize_and_overwrite(capacity, [&](char* data, std::size_t) {
      n = file->read(data + used, capacity - used);
      return used + (n ? *n : 0);
    });
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
    if (used > max_bytes) return std::unexpected(sys_error(EFBIG));
  }
  content.resize(used);
  return content;
}

SysResult<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  std::uint64_t size = 0;
  auto fd = open_regular(path, O_RDONLY, 0, &size);
  if (!fd) return std::unexpected(fd.error());
  return ReadFile(*fd, size);
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_at_open_(other.size_at_open_) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_at_open_ = other.size_at_open_;
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

SysResult<std::size_t> ReadFile::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

SysResult<std::vector<DirEntry>> list_directory(const std::filesystem::path& path) {
  auto dir = Directory::open(AT_FDCWD, path.c_str());
  if (!dir) return std::unexpected(dir.error());
  return dir->entries();
}

SysResult<ExclusiveLock> ExclusiveLock::acquire(const std::filesystem::path& path, bool* busy) {
  if (busy != nullptr) *busy = false;
  fault::before_mutation();
  auto fd = open_regular(path, O_RDWR | O_CREAT, 0666);
  if (!fd) return std::unexpected(fd.error());
  ExclusiveLock lock(*fd);
  while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && busy != nullptr) *busy = true;
    return last_error();
  }
  return lock;
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExclusiveLock::~ExclusiveLock() {
  // Closing the only descriptor of the open file description releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kovrix::platform
