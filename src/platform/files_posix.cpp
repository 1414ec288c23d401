#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "platform/fault.hpp"
#include "platform/files_shared.hpp"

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
  status.links = static_cast<std::uint32_t>(st.st_nlink);
  return status;
}

// Owns a descriptor for the length of one call.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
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

// Every call that changes the disk goes through here, so that the fault seam can end the
// process before it or make it fail as a failing disk would.
template <class Call>
int mutation(Call call, fault::Step step = fault::Step::name) {
  if (int injected = fault::before_mutation(step); injected != 0) {
    errno = injected;
    return -1;
  }
  return call();
}

// Opens a regular file without following a link. O_NONBLOCK keeps a FIFO planted at the path
// from blocking the open; fstat then refuses it. `size`, when given, receives the file's size.
// The entry is looked at first: opening a device node runs its driver's open, whatever follows.
SysResult<int> open_regular_at(int at_fd, const char* name, int flags, mode_t mode = 0,
                               std::uint64_t* size = nullptr) {
  struct stat before;
  if (::fstatat(at_fd, name, &before, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(before.st_mode)) return std::unexpected(sys_error(ELOOP));
    if (!S_ISREG(before.st_mode)) return not_regular(before);
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    return last_error();
  }
  int fd = ::openat(at_fd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return last_error();
  Fd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return not_regular(st);
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return owned.release();
}

// A file with a second name could be reached, and changed, through a folder that is not ours.
SysResult<void> require_single_name(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return last_error();
  if (st.st_nlink > 1) return std::unexpected(SysError{EMLINK, "File has more than one name"});
  return {};
}

SysResult<void> write_all(int fd, std::string_view bytes) {
  if (mutation([] { return 0; }, fault::Step::open_file) != 0) return last_error();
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

int flush_fd(int fd) {
  return fault::flushes_skipped() ? 0 : ::fsync(fd);
}

// A new or renamed name is durable only once its folder has been flushed. Removals are not
// flushed: one lost to a power cut leaves an entry that recovery and the next scan handle.
SysResult<void> sync_fd(int fd) {
  if (flush_fd(fd) != 0) return last_error();
  return {};
}

SysResult<void> sync_file_and_parent(Fd& fd, int parent_fd) {
  if (mutation([&] { return flush_fd(fd.get()); }, fault::Step::open_file) != 0)
    return last_error();
  if (auto closed = fd.close(); !closed) return closed;
  return sync_fd(parent_fd);
}

// -- Operations on one name in an open parent folder ------------------------------------------

SysResult<EntryStatus> status_at(int parent_fd, const char* name) {
  struct stat st;
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return status_of(st);
}

SysResult<void> make_directory_at(int parent_fd, const char* name,
                                  Dir::Flush flush = Dir::Flush::now) {
  if (mutation([&] { return ::mkdirat(parent_fd, name, 0777); }) != 0) return last_error();
  if (flush == Dir::Flush::later) return {};
  return sync_fd(parent_fd);
}

SysResult<Fd> write_new_at(int parent_fd, const char* name, std::string_view bytes,
                           mode_t mode = 0666) {
  Fd fd(mutation([&] {
    return ::openat(parent_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  }));
  if (fd.get() < 0) return last_error();
  if (auto written = write_all(fd.get(), bytes); !written) return std::unexpected(written.error());
  return fd;
}

SysResult<void> create_new_file_at(int parent_fd, const char* name, std::string_view bytes,
                                   mode_t mode = 0666) {
  auto fd = write_new_at(parent_fd, name, bytes, mode);
  if (!fd) return std::unexpected(fd.error());
  return sync_file_and_parent(*fd, parent_fd);
}

// Starts writing the file's data to the device without waiting for it, so that a later fsync
// finds it on its way (or there). Only a hint: a system without it just flushes later.
void start_write_back(int fd) {
#ifdef __linux__
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

SysResult<void> append_to_file_at(int parent_fd, const char* name, std::string_view bytes) {
  bool created = false;
  std::uint64_t length = 0;
  auto opened = [&]() -> SysResult<int> {
    if (int injected = fault::before_mutation(); injected != 0)
      return std::unexpected(sys_error(injected));
    auto existing = open_regular_at(parent_fd, name, O_WRONLY | O_APPEND, 0, &length);
    if (existing || !existing.error().not_found()) return existing;
    created = true;
    return open_regular_at(parent_fd, name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
  }();
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);
  if (auto single = require_single_name(fd.get()); !single) return single;
  if (auto written = write_all(fd.get(), bytes); !written) {
    // A torn line would glue itself to the next record: cut back to where this one began.
    // The cut is a repair of this call's own failure, not a mutation of its own.
    int cut = ::ftruncate(fd.get(), static_cast<off_t>(length));
    (void)cut;
    return written;
  }
  if (created) return sync_file_and_parent(fd, parent_fd);
  if (mutation([&] { return flush_fd(fd.get()); }, fault::Step::open_file) != 0)
    return last_error();
  return fd.close();
}

SysResult<void> remove_at(int parent_fd, const char* name, int flags) {
  if (mutation([&] { return ::unlinkat(parent_fd, name, flags); }) != 0) return last_error();
  return {};
}

SysResult<int> lock_at(int parent_fd, const char* name, bool* busy);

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
    auto listed = each_name([&](const char* name) -> SysResult<void> {
      auto status = status_at(fd(), name);
      if (!status) return std::unexpected(status.error());
      result.push_back(DirEntry{name, *status});
      return {};
    });
    if (!listed) return std::unexpected(listed.error());
    return result;
  }

  // Names as they are; an entry removed while the folder is read is left out.
  SysResult<std::vector<FolderEntry>> stored_entries() {
    std::vector<FolderEntry> result;
    auto listed = each_name([&](const char* name) -> SysResult<void> {
      auto status = status_at(fd(), name);
      if (!status)
        return status.error().not_found() ? SysResult<void>{} : std::unexpected(status.error());
      result.push_back(FolderEntry{std::filesystem::path(name), *status});
      return {};
    });
    if (!listed) return std::unexpected(listed.error());
    return result;
  }

 private:
  explicit Directory(DIR* dir) : dir_(dir) {}

  // `each(name)` for every name but "." and "..", in the order the folder gives them.
  template <class Each>
  SysResult<void> each_name(Each each) {
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) return last_error();
        return {};
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (auto done = each(entry->d_name); !done) return done;
    }
  }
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
    if (auto removed = remove_at(dir.fd(), entry.name.c_str(), flags); !removed) return removed;
  }
  return {};
}

SysResult<void> remove_tree_at(int parent_fd, const char* name) {
  auto status = status_at(parent_fd, name);
  if (!status) return std::unexpected(status.error());
  if (!status->is_real_directory()) return remove_at(parent_fd, name, 0);
  auto dir = Directory::open(parent_fd, name);
  if (!dir) return std::unexpected(dir.error());
  if (auto emptied = remove_contents(*dir); !emptied) return emptied;
  return remove_at(parent_fd, name, AT_REMOVEDIR);
}

// -- Resolution below a folder ----------------------------------------------------------------

#ifdef KOVRIX_TEST_HOOKS
std::atomic<bool> openat2_allowed{true};
#else
constexpr bool openat2_allowed = true;
#endif
std::atomic<bool> openat2_missing{false};

std::string joined(std::span<const std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

// A new descriptor on the folder `parts` names below `at_fd`, no link crossed on the way.
SysResult<int> open_folder_beneath(int at_fd, std::span<const std::string_view> parts) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (parts.empty()) {
    int fd = ::openat(at_fd, ".", kFlags);
    if (fd < 0) return last_error();
    return fd;
  }
  if (openat2_allowed && !openat2_missing.load(std::memory_order_relaxed)) {
    const std::string path = joined(parts);
    open_how how{};
    how.flags = kFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
      long fd = ::syscall(SYS_openat2, at_fd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      // EAGAIN: a rename elsewhere on the file system raced the lookup; it is safe to retry.
      if (errno == EAGAIN && attempt < 8) continue;
      if (errno != ENOSYS) return last_error();
      openat2_missing = true;
      break;
    }
  }
  int current = at_fd;
  Fd held(-1);
  for (std::string_view part : parts) {
    const std::string name(part);
    int fd = ::openat(current, name.c_str(), kFlags);
    if (fd < 0) return last_error();
    held = Fd(fd);
    current = held.get();
  }
  return held.release();
}

// The open parent folder of `rel` and the last component's name.
struct Parent {
  Fd folder;
  std::string name;
};

SysResult<Parent> parent_of(int at_fd, std::string_view rel) {
  auto parts = components_of(rel);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return std::unexpected(sys_error(EINVAL));
  const std::string name(parts->back());
  parts->pop_back();
  auto fd = open_folder_beneath(at_fd, *parts);
  if (!fd) return std::unexpected(fd.error());
  return Parent{Fd(*fd), name};
}

// The parent of an absolute path, reached as the path says (links above it followed).
SysResult<Parent> parent_following(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  Fd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  return Parent{std::move(fd), path.filename().string()};
}

}  // namespace

SysResult<EntryStatus> entry_status(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  return status_of(st);
}

SysResult<void> create_directory(const std::filesystem::path& path) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return make_directory_at(parent->folder.get(), parent->name.c_str());
}

bool is_directory_following_links(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

SysResult<void> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return create_new_file_at(parent->folder.get(), parent->name.c_str(), bytes);
}

SysResult<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return append_to_file_at(parent->folder.get(), parent->name.c_str(), bytes);
}

namespace {
// `flags` as renameat2 takes them: 0 replaces the destination, RENAME_EXCHANGE swaps the two.
SysResult<void> rename_between(const Parent& from, const Parent& to, unsigned flags = 0,
                               Dir::Flush flush = Dir::Flush::now) {
  if (mutation([&] {
        return ::renameat2(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str(),
                           flags);
      }) != 0)
    return last_error();
  if (flush == Dir::Flush::later) return {};
  if (auto synced = sync_fd(to.folder.get()); !synced) return synced;
  struct stat a, b;
  if (::fstat(from.folder.get(), &a) == 0 && ::fstat(to.folder.get(), &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return {};
  return sync_fd(from.folder.get());
}
}  // namespace

SysResult<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto from_parent = parent_following(from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_following(to);
  if (!to_parent) return std::unexpected(to_parent.error());
  return rename_between(*from_parent, *to_parent);
}

SysResult<void> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto a_parent = parent_following(a);
  if (!a_parent) return std::unexpected(a_parent.error());
  auto b_parent = parent_following(b);
  if (!b_parent) return std::unexpected(b_parent.error());
  return rename_between(*a_parent, *b_parent, RENAME_EXCHANGE);
}

SysResult<void> remove_file(const std::filesystem::path& path) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return remove_at(parent->folder.get(), parent->name.c_str(), 0);
}

SysResult<void> remove_empty_directory(const std::filesystem::path& path) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return remove_at(parent->folder.get(), parent->name.c_str(), AT_REMOVEDIR);
}

SysResult<void> remove_tree(const std::filesystem::path& path) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return remove_tree_at(parent->folder.get(), parent->name.c_str());
}

SysResult<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  std::uint64_t size = 0;
  auto fd = open_regular_at(AT_FDCWD, path.c_str(), O_RDONLY, 0, &size);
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

// -- Dir --------------------------------------------------------------------------------------

SysResult<Dir> Dir::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  return Dir(fd);
}

Dir::Dir(Dir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

SysResult<Dir> Dir::open_dir(std::string_view rel) const {
  auto parts = components_of(rel);
  if (!parts) return std::unexpected(parts.error());
  auto fd = open_folder_beneath(fd_, *parts);
  if (!fd) return std::unexpected(fd.error());
  return Dir(*fd);
}

SysResult<EntryStatus> Dir::status(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return status_at(parent->folder.get(), parent->name.c_str());
}

SysResult<std::vector<DirEntry>> Dir::list(std::string_view rel) const {
  auto folder = open_dir(rel);
  if (!folder) return std::unexpected(folder.error());
  auto dir = Directory::open(folder->fd_, ".");
  if (!dir) return std::unexpected(dir.error());
  return dir->entries();
}

SysResult<std::vector<FolderEntry>> Dir::entries() const {
  auto dir = Directory::open(fd_, ".");
  if (!dir) return std::unexpected(dir.error());
  return dir->stored_entries();
}

SysResult<Dir> Dir::open_child(const std::filesystem::path& name) const {
  const std::string& text = name.native();
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos)
    return std::unexpected(sys_error(EINVAL));
  int fd = ::openat(fd_, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  return Dir(fd);
}

SysResult<ReadFile> Dir::open_file(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  std::uint64_t size = 0;
  auto fd = open_regular_at(parent->folder.get(), parent->name.c_str(), O_RDONLY, 0, &size);
  if (!fd) return std::unexpected(fd.error());
  return ReadFile(*fd, size);
}

SysResult<void> Dir::create_directory(std::string_view rel, Flush flush) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return make_directory_at(parent->folder.get(), parent->name.c_str(), flush);
}

SysResult<void> Dir::create_new_file(std::string_view rel, std::string_view bytes,
                                     bool executable) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return create_new_file_at(parent->folder.get(), parent->name.c_str(), bytes,
                            executable ? 0755 : 0666);
}

SysResult<UnflushedFile> Dir::create_unflushed_file(std::string_view rel,
                                                    std::string_view bytes) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  auto fd = write_new_at(parent->folder.get(), parent->name.c_str(), bytes);
  if (!fd) return std::unexpected(fd.error());
  start_write_back(fd->get());
  return UnflushedFile(fd->release());
}

SysResult<void> Dir::flush_folder(std::string_view rel) const {
  auto parts = components_of(rel);
  if (!parts) return std::unexpected(parts.error());
  auto fd = open_folder_beneath(fd_, *parts);
  if (!fd) return std::unexpected(fd.error());
  return sync_fd(Fd(*fd).get());
}

UnflushedFile::UnflushedFile(UnflushedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UnflushedFile& UnflushedFile::operator=(UnflushedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UnflushedFile::~UnflushedFile() {
  if (fd_ >= 0) ::close(fd_);
}

SysResult<void> UnflushedFile::flush() {
  Fd fd(std::exchange(fd_, -1));
  if (mutation([&] { return flush_fd(fd.get()); }, fault::Step::open_file) != 0)
    return last_error();
  return fd.close();
}

SysResult<void> Dir::copy_new_file(std::string_view from, std::string_view to,
                                   const std::function<void(std::string_view)>& on_chunk) const {
  auto from_parent = parent_of(fd_, from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_of(fd_, to);
  if (!to_parent) return std::unexpected(to_parent.error());
  auto source = open_regular_at(from_parent->folder.get(), from_parent->name.c_str(), O_RDONLY);
  if (!source) return std::unexpected(source.error());
  Fd in(*source);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return last_error();
  const mode_t mode = st.st_mode & 07777;
  // Created empty (counted as one create and one write), then filled chunk by chunk.
  auto copy = write_new_at(to_parent->folder.get(), to_parent->name.c_str(), {}, mode & 0700);
  if (!copy) return std::unexpected(copy.error());
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    on_chunk(chunk);
    while (!chunk.empty()) {
      ssize_t written = ::write(copy->get(), chunk.data(), chunk.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return last_error();
      chunk.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // Not through the umask: the copy has the source's bits exactly.
  if (::fchmod(copy->get(), mode) != 0) return last_error();
  return sync_file_and_parent(*copy, to_parent->folder.get());
}

SysResult<void> Dir::append_to_file(std::string_view rel, std::string_view bytes) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return append_to_file_at(parent->folder.get(), parent->name.c_str(), bytes);
}

SysResult<void> Dir::rename(std::string_view from, std::string_view to, Flush flush) const {
  auto from_parent = parent_of(fd_, from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_of(fd_, to);
  if (!to_parent) return std::unexpected(to_parent.error());
  return rename_between(*from_parent, *to_parent, 0, flush);
}

SysResult<void> Dir::rename_no_replace(std::string_view from, std::string_view to,
                                       Flush flush) const {
  auto from_parent = parent_of(fd_, from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_of(fd_, to);
  if (!to_parent) return std::unexpected(to_parent.error());
  return rename_between(*from_parent, *to_parent, RENAME_NOREPLACE, flush);
}

SysResult<void> Dir::exchange(std::string_view a, std::string_view b) const {
  auto a_parent = parent_of(fd_, a);
  if (!a_parent) return std::unexpected(a_parent.error());
  auto b_parent = parent_of(fd_, b);
  if (!b_parent) return std::unexpected(b_parent.error());
  return rename_between(*a_parent, *b_parent, RENAME_EXCHANGE);
}

SysResult<void> Dir::remove_file(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return remove_at(parent->folder.get(), parent->name.c_str(), 0);
}

SysResult<void> Dir::remove_empty_directory(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return remove_at(parent->folder.get(), parent->name.c_str(), AT_REMOVEDIR);
}

SysResult<void> Dir::remove_tree(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return remove_tree_at(parent->folder.get(), parent->name.c_str());
}

SysResult<ExclusiveLock> Dir::lock(std::string_view rel, bool* busy) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  auto fd = lock_at(parent->folder.get(), parent->name.c_str(), busy);
  if (!fd) return std::unexpected(fd.error());
  return ExclusiveLock(*fd);
}

#ifdef KOVRIX_TEST_HOOKS
void use_openat2(bool enabled) {
  openat2_allowed = enabled;
}
#endif

// -- ExclusiveLock ----------------------------------------------------------------------------

namespace {
// Opens (creating, never through a link) and locks; answers the locked descriptor.
SysResult<int> lock_at(int parent_fd, const char* name, bool* busy) {
  if (busy != nullptr) *busy = false;
  if (int injected = fault::before_mutation(); injected != 0)
    return std::unexpected(sys_error(injected));
  // Twice at most: a holder that got its lock on a file whose name was replaced since (another
  // program deleted or renamed the lock file) holds nothing another contender would see.
  for (int attempt = 0;; ++attempt) {
    auto fd = open_regular_at(parent_fd, name, O_RDWR | O_CREAT, 0666);
    if (!fd) return std::unexpected(fd.error());
    Fd owned(*fd);
    if (auto single = require_single_name(owned.get()); !single)
      return std::unexpected(single.error());
    // The lock itself, on the file opened: a step of its own, so that a test can replace the
    // name between the open and the lock.
    if (int injected = fault::before_mutation(fault::Step::open_file); injected != 0)
      return std::unexpected(sys_error(injected));
    while (::flock(owned.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK && busy != nullptr) *busy = true;
      return last_error();
    }
    struct stat locked, named;
    if (::fstat(owned.get(), &locked) != 0) return last_error();
    const bool same = ::fstatat(parent_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      named.st_dev == locked.st_dev && named.st_ino == locked.st_ino;
    if (same) return owned.release();
    if (attempt == 1) {
      if (busy != nullptr) *busy = true;
      return std::unexpected(sys_error(EWOULDBLOCK));
    }
  }
}
}  // namespace

SysResult<ExclusiveLock> ExclusiveLock::acquire(const std::filesystem::path& path, bool* busy) {
  if (busy != nullptr) *busy = false;
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  auto fd = lock_at(parent->folder.get(), parent->name.c_str(), busy);
  if (!fd) return std::unexpected(fd.error());
  return ExclusiveLock(*fd);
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
