// files.hpp written once for both platforms on the primitives of file_primitives.hpp. Paths
// below a Dir are resolved here, and every change passes the fault seam here, in one place
// per kind of change (the wrappers below Seam).
#include <algorithm>
#include <cerrno>
#include <functional>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/fault.hpp"
#include "platform/file_primitives.hpp"

namespace kovrix::platform {

SysError errno_error(int code) {
  return SysError{code, std::generic_category().message(code)};
}

bool SysError::not_found() const {
  return code == ENOENT;
}

bool SysError::unsafe_component() const {
  return code == ELOOP || code == ENOTDIR || code == EXDEV;
}

SysError not_regular(const EntryStatus& status) {
  if (status.is_real_directory()) return errno_error(EISDIR);
  return SysError{EINVAL, "Not a regular file"};
}

namespace primitive {

// The fault seam (fault.hpp), the only maker of a Permit.
class Seam {
 public:
  static SysResult<Permit> pass(fault::Step step) {
    if (int injected = fault::before_mutation(step); injected != 0)
      return std::unexpected(errno_error(injected));
    return Permit{};
  }
};

static_assert(!std::is_default_constructible_v<primitive::Permit>,
              "a change made around the seam must not compile");

}  // namespace primitive

namespace {

using fault::Step;
using primitive::Handle;
using primitive::NativeName;
using primitive::Parent;
using primitive::Seam;

// -- Each change behind the seam: the only callers of the primitives that take a Permit ------

SysResult<void> make_folder(NativeHandle at, const NativeName& name) {
  auto permit = Seam::pass(Step::name);
  if (!permit) return std::unexpected(permit.error());
  return primitive::make_folder_at(*permit, at, name);
}

SysResult<Handle> create(NativeHandle at, const NativeName& name, std::uint32_t mode) {
  auto permit = Seam::pass(Step::name);
  if (!permit) return std::unexpected(permit.error());
  return primitive::create_at(*permit, at, name, mode);
}

SysResult<void> write(NativeHandle file, std::string_view bytes) {
  auto permit = Seam::pass(Step::open_file);
  if (!permit) return std::unexpected(permit.error());
  return primitive::write_all(*permit, file, bytes);
}

// A failed write cuts the file back to `length`: a torn line would glue itself to the next
// record. The cut repairs this write's own failure and is no change of its own.
SysResult<void> write_or_cut_back(NativeHandle file, std::string_view bytes, std::uint64_t length) {
  auto permit = Seam::pass(Step::open_file);
  if (!permit) return std::unexpected(permit.error());
  auto written = primitive::write_all(*permit, file, bytes);
  if (!written) primitive::cut_back(*permit, file, length);
  return written;
}

// Fills a new file from `source` chunk by chunk, handing each chunk to `on_chunk`, then gives
// it `mode`: one write of the file as the seam counts it.
SysResult<void> fill(NativeHandle file, NativeHandle source,
                     const std::function<void(std::string_view)>& on_chunk, std::uint32_t mode) {
  auto permit = Seam::pass(Step::open_file);
  if (!permit) return std::unexpected(permit.error());
  std::vector<char> buffer(65536);
  for (;;) {
    auto n = primitive::read(source, buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    const std::string_view chunk(buffer.data(), *n);
    on_chunk(chunk);
    if (auto written = primitive::write_all(*permit, file, chunk); !written) return written;
  }
  return primitive::set_mode(*permit, file, mode);
}

SysResult<void> flush_file(NativeHandle file) {
  auto permit = Seam::pass(Step::open_file);
  if (!permit) return std::unexpected(permit.error());
  if (fault::flushes_skipped()) return {};
  return primitive::flush(*permit, file);
}

SysResult<primitive::Appending> open_append(NativeHandle at, const NativeName& name) {
  auto permit = Seam::pass(Step::name);
  if (!permit) return std::unexpected(permit.error());
  return primitive::open_append_at(*permit, at, name);
}

SysResult<void> rename(const Parent& from, const Parent& to, primitive::Rename kind) {
  auto permit = Seam::pass(Step::name);
  if (!permit) return std::unexpected(permit.error());
  return primitive::rename_at(*permit, from, to, kind);
}

SysResult<void> remove(NativeHandle at, const NativeName& name, bool folder) {
  auto permit = Seam::pass(Step::name);
  if (!permit) return std::unexpected(permit.error());
  return primitive::remove_at(*permit, at, name, folder);
}

// A file with a second name could be reached, and changed, through a folder that is not ours.
SysResult<void> require_single_name(NativeHandle file) {
  auto status = primitive::status_of(file);
  if (!status) return std::unexpected(status.error());
  if (status->links > 1) return std::unexpected(SysError{EMLINK, "File has more than one name"});
  return {};
}

// Opens (creating) and locks: one change for the name, then one for the lock on the file it
// opened, so that a test can replace the name between the two. Twice at most: a holder that got
// its lock on a file whose name was replaced since (another program deleted or renamed the lock
// file) holds nothing another contender would see.
SysResult<Handle> lock_at(NativeHandle at, const NativeName& name, bool* busy) {
  for (int attempt = 0;; ++attempt) {
    // Each open may create the file again: a change of its own.
    auto permit = Seam::pass(Step::name);
    if (!permit) return std::unexpected(permit.error());
    auto file = primitive::open_lock_file_at(*permit, at, name);
    if (!file) return std::unexpected(file.error());
    if (auto single = require_single_name(file->get()); !single)
      return std::unexpected(single.error());
    auto lock_permit = Seam::pass(Step::open_file);
    if (!lock_permit) return std::unexpected(lock_permit.error());
    if (auto locked = primitive::lock_now(*lock_permit, file->get()); !locked) {
      if (locked.error().code == EWOULDBLOCK && busy != nullptr) *busy = true;
      return std::unexpected(locked.error());
    }
    auto held = primitive::identity_of(file->get());
    if (!held) return std::unexpected(held.error());
    auto named = primitive::identity_at(at, name);
    if (named && *named == *held) return file;
    if (attempt == 1) {
      if (busy != nullptr) *busy = true;
      return std::unexpected(SysError{EWOULDBLOCK, "The lock file was replaced"});
    }
  }
}

// -- Operations on one name in an open folder -------------------------------------------------

// A new or renamed name is durable only once its folder has been flushed. Removals are not
// flushed: one lost to a power cut leaves an entry that recovery and the next scan handle.
SysResult<void> sync_folder(NativeHandle folder) {
  if (fault::flushes_skipped()) return {};
  return primitive::flush_folder(folder);
}

SysResult<void> make_folder(const Parent& parent, Dir::Flush when = Dir::Flush::now) {
  if (auto made = make_folder(parent.folder.get(), parent.name); !made) return made;
  if (when == Dir::Flush::later) return {};
  return sync_folder(parent.folder.get());
}

// A new file's flush, its close (reported) and its folder's flush.
SysResult<void> finish_new(Handle& file, NativeHandle folder) {
  if (auto flushed = flush_file(file.get()); !flushed) return flushed;
  if (auto closed = file.close(); !closed) return closed;
  return sync_folder(folder);
}

SysResult<Handle> write_new(const Parent& parent, std::string_view bytes, std::uint32_t mode) {
  auto file = create(parent.folder.get(), parent.name, mode);
  if (!file) return file;
  if (auto written = write(file->get(), bytes); !written) return std::unexpected(written.error());
  return file;
}

SysResult<void> create_new(const Parent& parent, std::string_view bytes, std::uint32_t mode) {
  auto file = write_new(parent, bytes, mode);
  if (!file) return std::unexpected(file.error());
  return finish_new(*file, parent.folder.get());
}

SysResult<void> append(const Parent& parent, std::string_view bytes) {
  auto opened = open_append(parent.folder.get(), parent.name);
  if (!opened) return std::unexpected(opened.error());
  Handle& file = opened->file;
  if (auto single = require_single_name(file.get()); !single) return single;
  if (auto written = write_or_cut_back(file.get(), bytes, opened->length); !written) return written;
  if (opened->created) return finish_new(file, parent.folder.get());
  if (auto flushed = flush_file(file.get()); !flushed) return flushed;
  return file.close();
}

bool same_folder(const Parent& a, const Parent& b) {
  auto first = primitive::identity_of(a.folder.get());
  auto second = primitive::identity_of(b.folder.get());
  return first && second && *first == *second;
}

SysResult<void> rename_between(const Parent& from, const Parent& to,
                               primitive::Rename kind = primitive::Rename::replace,
                               Dir::Flush when = Dir::Flush::now) {
  if (auto moved = rename(from, to, kind); !moved) return moved;
  if (when == Dir::Flush::later) return {};
  if (auto flushed = sync_folder(to.folder.get()); !flushed) return flushed;
  if (same_folder(from, to)) return {};
  return sync_folder(from.folder.get());
}

// Empties a folder and everything below it, relative to handles, so that a link inside is
// removed, never entered.
SysResult<void> remove_contents(NativeHandle folder) {
  auto entries = primitive::list(folder, primitive::Vanished::fail);
  if (!entries) return std::unexpected(entries.error());
  for (const FolderEntry& entry : *entries) {
    const bool is_folder = entry.status.is_real_directory();
    if (is_folder) {
      auto child = primitive::open_folder_at(folder, entry.name.native());
      if (!child) return std::unexpected(child.error());
      if (auto emptied = remove_contents(child->get()); !emptied) return emptied;
    }
    if (auto removed = remove(folder, entry.name.native(), is_folder); !removed) return removed;
  }
  return {};
}

SysResult<void> remove_tree_at(const Parent& parent) {
  auto status = primitive::status_at(parent.folder.get(), parent.name);
  if (!status) return std::unexpected(status.error());
  if (!status->is_real_directory()) return remove(parent.folder.get(), parent.name, false);
  {
    // Closed before the folder is removed: Windows removes a name only once no handle is left.
    auto folder = primitive::open_folder_at(parent.folder.get(), parent.name);
    if (!folder) return std::unexpected(folder.error());
    if (auto emptied = remove_contents(folder->get()); !emptied) return emptied;
  }
  return remove(parent.folder.get(), parent.name, true);
}

SysResult<std::vector<DirEntry>> text_entries(NativeHandle folder) {
  auto entries = primitive::list(folder, primitive::Vanished::fail);
  if (!entries) return std::unexpected(entries.error());
  std::vector<DirEntry> result;
  result.reserve(entries->size());
  for (const FolderEntry& entry : *entries)
    result.push_back(DirEntry{primitive::text_of(entry.name.native()), entry.status});
  return result;
}

// -- Resolution below a folder ----------------------------------------------------------------

// The components of a relative path: empty and "." segments dropped; ".." and an absolute
// path refused (EINVAL), so that nothing resolved below a folder can climb out of it.
SysResult<std::vector<std::string_view>> components_of(std::string_view rel) {
  std::vector<std::string_view> parts;
  if (!rel.empty() && rel.front() == '/') return std::unexpected(errno_error(EINVAL));
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = std::min(rel.find('/', start), rel.size());
    std::string_view part = rel.substr(start, end - start);
    if (part == "..") return std::unexpected(errno_error(EINVAL));
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// A new handle on the folder `parts` names below `at` (none: `at` itself), no link crossed on
// the way: in one call where the system can, otherwise one component at a time, each opened
// relative to the one before it.
SysResult<Handle> open_beneath(NativeHandle at, std::span<const std::string_view> parts) {
  if (parts.empty()) return primitive::reopen_folder(at);
  if (auto whole = primitive::open_beneath_at_once(at, parts)) return std::move(*whole);
  Handle held;
  NativeHandle current = at;
  for (std::string_view part : parts) {
    auto name = primitive::name_of(part);
    if (!name) return std::unexpected(name.error());
    auto next = primitive::open_folder_at(current, *name);
    if (!next) return next;
    held = std::move(*next);
    current = held.get();
  }
  return held;
}

SysResult<Handle> folder_below(NativeHandle at, std::string_view rel) {
  auto parts = components_of(rel);
  if (!parts) return std::unexpected(parts.error());
  return open_beneath(at, *parts);
}

SysResult<Parent> parent_of(NativeHandle at, std::string_view rel) {
  auto parts = components_of(rel);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return std::unexpected(errno_error(EINVAL));
  auto name = primitive::name_of(parts->back());
  if (!name) return std::unexpected(name.error());
  parts->pop_back();
  auto folder = open_beneath(at, *parts);
  if (!folder) return std::unexpected(folder.error());
  return Parent{std::move(*folder), std::move(*name)};
}

// The rest of an open file, refusing more than max_bytes (EFBIG).
SysResult<std::string> read_whole(ReadFile& file, std::uint64_t max_bytes) {
  // Sized from the status, so a large file is read in one piece into one allocation. The size
  // is only a hint: the file may grow or shrink while it is read, and one byte beyond it shows
  // the end (or the growth) without a second pass.
  std::string content;
  std::size_t used = 0;
  std::size_t capacity = static_cast<std::size_t>(std::min(file.size_at_open(), max_bytes)) + 1;
  for (;;) {
    if (used == capacity) capacity += std::max<std::size_t>(capacity, 16384);
    SysResult<std::size_t> n = 0;
    content.resize_and_overwrite(capacity, [&](char* data, std::size_t) {
      n = file.read(data + used, capacity - used);
      return used + (n ? *n : 0);
    });
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    used += *n;
    if (used > max_bytes) return std::unexpected(errno_error(EFBIG));
  }
  content.resize(used);
  return content;
}

// The handle members of the classes below: moved, never copied, closed once.
void release(NativeHandle& handle) {
  if (handle != kNoHandle) (void)primitive::close(std::exchange(handle, kNoHandle));
}

void take(NativeHandle& handle, NativeHandle& other) {
  if (&handle == &other) return;
  release(handle);
  handle = std::exchange(other, kNoHandle);
}

}  // namespace

// -- Path-based functions ---------------------------------------------------------------------

SysResult<EntryStatus> entry_status(const std::filesystem::path& path) {
  return primitive::status_of_path(path);
}

SysResult<void> create_directory(const std::filesystem::path& path) {
  auto parent = primitive::parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return make_folder(*parent);
}

SysResult<void> create_directories(const std::filesystem::path& path) {
  using primitive::is_directory_following_links;
  if (path.empty()) return std::unexpected(errno_error(ENOENT));
  if (is_directory_following_links(path)) return {};
  // "a/b/" names the folder "a/b".
  if (!path.has_filename()) return platform::create_directories(path.parent_path());
  std::filesystem::path parent = path.parent_path();
  // A root is its own parent (C:\ on Windows, / here); it is never created.
  if (!parent.empty() && parent != path && !is_directory_following_links(parent)) {
    if (auto made = platform::create_directories(parent); !made) return made;
  }
  auto made = platform::create_directory(path);
  // Another creator may have won the race; a folder is all that was asked for.
  if (!made && made.error().code == EEXIST && is_directory_following_links(path)) return {};
  return made;
}

SysResult<void> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto parent = primitive::parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return create_new(*parent, bytes, 0666);
}

SysResult<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  auto parent = primitive::parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return append(*parent, bytes);
}

SysResult<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto from_parent = primitive::parent_following(from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = primitive::parent_following(to);
  if (!to_parent) return std::unexpected(to_parent.error());
  return rename_between(*from_parent, *to_parent);
}

SysResult<void> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (auto available = primitive::exchange_available(); !available) return available;
  auto a_parent = primitive::parent_following(a);
  if (!a_parent) return std::unexpected(a_parent.error());
  auto b_parent = primitive::parent_following(b);
  if (!b_parent) return std::unexpected(b_parent.error());
  return rename_between(*a_parent, *b_parent, primitive::Rename::exchange);
}

SysResult<void> remove_file(const std::filesystem::path& path) {
  auto parent = primitive::parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return remove(parent->folder.get(), parent->name, false);
}

SysResult<void> remove_empty_directory(const std::filesystem::path& path) {
  auto parent = primitive::parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return remove(parent->folder.get(), parent->name, true);
}

SysResult<void> remove_tree(const std::filesystem::path& path) {
  auto parent = primitive::parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return remove_tree_at(*parent);
}

SysResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  return read_whole(*file, max_bytes);
}

SysResult<std::vector<DirEntry>> list_directory(const std::filesystem::path& path) {
  auto folder = primitive::open_folder_path(path);
  if (!folder) return std::unexpected(folder.error());
  return text_entries(folder->get());
}

// -- ReadFile ---------------------------------------------------------------------------------

SysResult<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  auto opened = primitive::open_read_path(path);
  if (!opened) return std::unexpected(opened.error());
  return ReadFile(opened->file.release(), opened->size);
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoHandle)), size_at_open_(other.size_at_open_) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  take(fd_, other.fd_);
  size_at_open_ = other.size_at_open_;
  return *this;
}

ReadFile::~ReadFile() {
  release(fd_);
}

SysResult<std::size_t> ReadFile::read(char* buffer, std::size_t size) {
  return primitive::read(fd_, buffer, size);
}

// -- UnflushedFile ----------------------------------------------------------------------------

UnflushedFile::UnflushedFile(UnflushedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoHandle)) {}

UnflushedFile& UnflushedFile::operator=(UnflushedFile&& other) noexcept {
  take(fd_, other.fd_);
  return *this;
}

UnflushedFile::~UnflushedFile() {
  release(fd_);
}

SysResult<void> UnflushedFile::flush() {
  Handle file(std::exchange(fd_, kNoHandle));
  if (auto flushed = flush_file(file.get()); !flushed) return flushed;
  return file.close();
}

// -- Dir --------------------------------------------------------------------------------------

SysResult<Dir> Dir::open(const std::filesystem::path& path) {
  auto folder = primitive::open_folder_path(path);
  if (!folder) return std::unexpected(folder.error());
  return Dir(folder->release());
}

Dir::Dir(Dir&& other) noexcept : fd_(std::exchange(other.fd_, kNoHandle)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
  take(fd_, other.fd_);
  return *this;
}

Dir::~Dir() {
  release(fd_);
}

SysResult<Dir> Dir::open_dir(std::string_view rel) const {
  auto folder = folder_below(fd_, rel);
  if (!folder) return std::unexpected(folder.error());
  return Dir(folder->release());
}

SysResult<EntryStatus> Dir::status(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return primitive::status_at(parent->folder.get(), parent->name);
}

SysResult<std::vector<DirEntry>> Dir::list(std::string_view rel) const {
  auto folder = folder_below(fd_, rel);
  if (!folder) return std::unexpected(folder.error());
  return text_entries(folder->get());
}

SysResult<std::vector<FolderEntry>> Dir::entries() const {
  // A handle of its own: a listing's place may be kept in the handle.
  auto folder = primitive::reopen_folder(fd_);
  if (!folder) return std::unexpected(folder.error());
  return primitive::list(folder->get(), primitive::Vanished::skip);
}

SysResult<Dir> Dir::open_child(const std::filesystem::path& name) const {
  const NativeName& text = name.native();
  if (text.empty() || name == "." || name == ".." ||
      text.find_first_of(primitive::kNotInName) != NativeName::npos)
    return std::unexpected(errno_error(EINVAL));
  auto folder = primitive::open_folder_at(fd_, text);
  if (!folder) return std::unexpected(folder.error());
  return Dir(folder->release());
}

SysResult<ReadFile> Dir::open_file(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  auto opened = primitive::open_read_at(parent->folder.get(), parent->name);
  if (!opened) return std::unexpected(opened.error());
  return ReadFile(opened->file.release(), opened->size);
}

SysResult<std::string> Dir::read_file(std::string_view rel, std::uint64_t max_bytes) const {
  auto file = open_file(rel);
  if (!file) return std::unexpected(file.error());
  return read_whole(*file, max_bytes);
}

SysResult<void> Dir::create_directory(std::string_view rel, Flush flush) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return make_folder(*parent, flush);
}

SysResult<void> Dir::create_new_file(std::string_view rel, std::string_view bytes,
                                     bool executable) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return create_new(*parent, bytes, executable ? 0755 : 0666);
}

SysResult<UnflushedFile> Dir::create_unflushed_file(std::string_view rel,
                                                    std::string_view bytes) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  auto file = write_new(*parent, bytes, 0666);
  if (!file) return std::unexpected(file.error());
  primitive::start_write_back(file->get());
  return UnflushedFile(file->release());
}

SysResult<void> Dir::flush_folder(std::string_view rel) const {
  auto folder = folder_below(fd_, rel);
  if (!folder) return std::unexpected(folder.error());
  return sync_folder(folder->get());
}

SysResult<void> Dir::copy_new_file(std::string_view from, std::string_view to,
                                   const std::function<void(std::string_view)>& on_chunk) const {
  auto from_parent = parent_of(fd_, from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_of(fd_, to);
  if (!to_parent) return std::unexpected(to_parent.error());
  auto source = primitive::open_read_at(from_parent->folder.get(), from_parent->name);
  if (!source) return std::unexpected(source.error());
  // Created with the owner's bits only until it is whole.
  auto copy = create(to_parent->folder.get(), to_parent->name, source->mode & 0700);
  if (!copy) return std::unexpected(copy.error());
  if (auto filled = fill(copy->get(), source->file.get(), on_chunk, source->mode); !filled)
    return filled;
  return finish_new(*copy, to_parent->folder.get());
}

SysResult<void> Dir::append_to_file(std::string_view rel, std::string_view bytes) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return append(*parent, bytes);
}

SysResult<void> Dir::rename(std::string_view from, std::string_view to, Flush flush) const {
  auto from_parent = parent_of(fd_, from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_of(fd_, to);
  if (!to_parent) return std::unexpected(to_parent.error());
  return rename_between(*from_parent, *to_parent, primitive::Rename::replace, flush);
}

SysResult<void> Dir::rename_no_replace(std::string_view from, std::string_view to,
                                       Flush flush) const {
  auto from_parent = parent_of(fd_, from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_of(fd_, to);
  if (!to_parent) return std::unexpected(to_parent.error());
  return rename_between(*from_parent, *to_parent, primitive::Rename::no_replace, flush);
}

SysResult<void> Dir::exchange(std::string_view a, std::string_view b) const {
  if (auto available = primitive::exchange_available(); !available) return available;
  auto a_parent = parent_of(fd_, a);
  if (!a_parent) return std::unexpected(a_parent.error());
  auto b_parent = parent_of(fd_, b);
  if (!b_parent) return std::unexpected(b_parent.error());
  return rename_between(*a_parent, *b_parent, primitive::Rename::exchange);
}

SysResult<void> Dir::remove_file(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return remove(parent->folder.get(), parent->name, false);
}

SysResult<void> Dir::remove_empty_directory(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return remove(parent->folder.get(), parent->name, true);
}

SysResult<void> Dir::remove_tree(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return remove_tree_at(*parent);
}

SysResult<ExclusiveLock> Dir::lock(std::string_view rel, bool* busy) const {
  if (busy != nullptr) *busy = false;
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  auto file = lock_at(parent->folder.get(), parent->name, busy);
  if (!file) return std::unexpected(file.error());
  return ExclusiveLock(file->release());
}

// -- ExclusiveLock ----------------------------------------------------------------------------

SysResult<ExclusiveLock> ExclusiveLock::acquire(const std::filesystem::path& path, bool* busy) {
  if (busy != nullptr) *busy = false;
  auto parent = primitive::parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  auto file = lock_at(parent->folder.get(), parent->name, busy);
  if (!file) return std::unexpected(file.error());
  return ExclusiveLock(file->release());
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoHandle)) {}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
  take(fd_, other.fd_);
  return *this;
}

ExclusiveLock::~ExclusiveLock() {
  // Closing the only handle of the open file releases its lock.
  release(fd_);
}

}  // namespace kovrix::platform
