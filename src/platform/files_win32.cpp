// The Windows half of files.hpp.
//
// Resolution below a Dir is made with handles, as openat does on POSIX: every component is
// opened by NtCreateFile relative to the handle of the folder before it, with
// FILE_OPEN_REPARSE_POINT so that a reparse point (a symbolic link, a junction, any other tag) is
// opened as itself, and refused when its tag makes it a link. No path string is ever re-resolved
// from the top, so a folder renamed or replaced by a junction while a Dir is held cannot redirect
// it, and handles are opened with FILE_SHARE_DELETE so that they never stop the installer's own
// renames. The change itself (create, rename, delete) is made relative to the verified parent's
// handle too: NtCreateFile for creation, SetFileInformationByHandle for renames (FileRenameInfo
// with the parent as RootDirectory, through NtSetInformationFile) and deletion
// (FileDispositionInfo).
//
// NTFS journals its metadata, and Windows cannot flush a folder through a read handle: a new or
// renamed name is made durable by flushing the file (FlushFileBuffers), not its folder.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "platform/fault.hpp"
#include "platform/files_shared.hpp"
#include "platform/win32.hpp"

namespace kovrix::platform {
namespace {

std::unexpected<SysError> fail(int code) {
  return std::unexpected(errno_error(code));
}

std::unexpected<SysError> last_error() {
  return std::unexpected(win32::last_error());
}

// Owns a handle for the length of one call.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE h_ = nullptr;
};

void close_native(NativeHandle& h) {
  if (h != nullptr) ::CloseHandle(std::exchange(h, nullptr));
}

// Every call that changes the disk goes through here first (see fault.hpp).
SysResult<void> mutation_allowed(fault::Step step = fault::Step::name) {
  if (int injected = fault::before_mutation(step); injected != 0) return fail(injected);
  return {};
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// One name, checked for what Windows would read into it: a separator, a stream (':'), a
// wildcard or a control character has no meaning in a name this program writes.
SysResult<std::wstring> component_name(std::string_view part) {
  for (char c : part) {
    if (c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|' || static_cast<unsigned char>(c) < 0x20)
      return fail(EINVAL);
  }
  return win32::widen(part);
}

// NtCreateFile of `name` relative to the open folder `at`; a reparse point is opened as itself.
SysResult<Handle> open_relative(HANDLE at, const std::wstring& name, ACCESS_MASK access,
                                ULONG disposition, ULONG options) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, at, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status = ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
                                         options | FILE_SYNCHRONOUS_IO_NONALERT |
                                             FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT,
                                         nullptr, 0);
  if (status < 0) return std::unexpected(win32::error(::RtlNtStatusToDosError(status)));
  return Handle(handle);
}

// Attributes and size of an open entry.
SysResult<EntryStatus> status_of(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    return last_error();
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
    return last_error();
  EntryStatus status = status_from_attributes(
      tag.FileAttributes, tag.ReparseTag, static_cast<std::uint64_t>(standard.EndOfFile.QuadPart));
  status.links = standard.NumberOfLinks;
  return status;
}

// A handle that must be a real folder: a reparse point fails with ELOOP, a file with ENOTDIR.
SysResult<void> require_folder(HANDLE h) {
  auto status = status_of(h);
  if (!status) return std::unexpected(status.error());
  if (status->link) return fail(ELOOP);
  if (!status->directory) return fail(ENOTDIR);
  return {};
}

SysResult<std::uint64_t> require_regular(HANDLE h) {
  auto status = status_of(h);
  if (!status) return std::unexpected(status.error());
  if (status->directory) return fail(EISDIR);
  if (!status->regular) return std::unexpected(SysError{EINVAL, "Not a regular file"});
  return status->size;
}

SysResult<Handle> open_folder_at(HANDLE at, const std::wstring& name) {
  auto h = open_relative(at, name, kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE);
  if (!h) return h;
  if (auto folder = require_folder(h->get()); !folder) return std::unexpected(folder.error());
  return h;
}

// A regular file below `at`, never through a reparse point; `size` receives its length.
SysResult<Handle> open_regular_at(HANDLE at, const std::wstring& name, ACCESS_MASK access,
                                  ULONG disposition, std::uint64_t* size = nullptr) {
  auto h = open_relative(at, name, access, disposition, 0);
  if (!h) return h;
  auto length = require_regular(h->get());
  if (!length) return std::unexpected(length.error());
  if (size != nullptr) *size = *length;
  return h;
}

SysResult<void> write_all(HANDLE h, std::string_view bytes) {
  if (auto allowed = mutation_allowed(fault::Step::open_file); !allowed) return allowed;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

SysResult<void> flush_handle(HANDLE h) {
  if (auto allowed = mutation_allowed(fault::Step::open_file); !allowed) return allowed;
  if (!fault::flushes_skipped() && !::FlushFileBuffers(h)) return last_error();
  return {};
}

// -- Operations on one name in an open parent folder ------------------------------------------

// The open parent folder of a path's last component and that component's name.
struct Parent {
  Handle folder;
  std::wstring name;
};

SysResult<EntryStatus> status_at(const Parent& parent) {
  auto h = open_relative(parent.folder.get(), parent.name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (!h) return std::unexpected(h.error());
  return status_of(h->get());
}

SysResult<void> make_directory_at(const Parent& parent) {
  if (auto allowed = mutation_allowed(); !allowed) return allowed;
  auto h = open_relative(parent.folder.get(), parent.name, kFolderAccess, FILE_CREATE,
                         FILE_DIRECTORY_FILE);
  if (!h) return std::unexpected(h.error());
  return {};
}

SysResult<Handle> write_new_at(const Parent& parent, std::string_view bytes) {
  if (auto allowed = mutation_allowed(); !allowed) return std::unexpected(allowed.error());
  auto h = open_relative(parent.folder.get(), parent.name, GENERIC_WRITE, FILE_CREATE,
                         FILE_NON_DIRECTORY_FILE);
  if (!h) return h;
  if (auto written = write_all(h->get(), bytes); !written) return std::unexpected(written.error());
  return h;
}

SysResult<void> create_new_file_at(const Parent& parent, std::string_view bytes) {
  auto h = write_new_at(parent, bytes);
  if (!h) return std::unexpected(h.error());
  return flush_handle(h->get());
}

SysResult<void> append_to_file_at(const Parent& parent, std::string_view bytes) {
  if (auto allowed = mutation_allowed(); !allowed) return allowed;
  std::uint64_t length = 0;
  auto h = open_regular_at(parent.folder.get(), parent.name, GENERIC_WRITE, FILE_OPEN_IF, &length);
  if (!h) return std::unexpected(h.error());
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(h->get(), end, nullptr, FILE_BEGIN)) return last_error();
  if (auto written = write_all(h->get(), bytes); !written) {
    // A torn line would glue itself to the next record: cut back to where this one began.
    // The cut is a repair of this call's own failure, not a mutation of its own.
    if (::SetFilePointerEx(h->get(), end, nullptr, FILE_BEGIN)) ::SetEndOfFile(h->get());
    return written;
  }
  return flush_handle(h->get());
}

// Deletes the entry itself (a reparse point is removed, never its target). `folder`: the entry
// must be a folder (and empty), or must not be one.
SysResult<void> remove_at(const Parent& parent, bool folder) {
  if (auto allowed = mutation_allowed(); !allowed) return allowed;
  auto h =
      open_relative(parent.folder.get(), parent.name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (!h) return std::unexpected(h.error());
  auto status = status_of(h->get());
  if (!status) return std::unexpected(status.error());
  if (folder && !status->is_real_directory()) return fail(ENOTDIR);
  if (!folder && status->is_real_directory()) return fail(EISDIR);
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(h->get(), FileDispositionInfo, &disposition,
                                    sizeof disposition))
    return last_error();
  return {};
}

// A folder's entries with their names as stored, read through its handle.
SysResult<std::vector<FolderEntry>> stored_entries_of(HANDLE folder) {
  std::vector<FolderEntry> result;
  alignas(8) char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return result;
      return last_error();
    }
    kind = FileIdBothDirectoryInfo;
    for (const char* at = buffer;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // A listing holds a reparse point's tag where its extended-attribute size would be.
        result.push_back(FolderEntry{
            std::filesystem::path(std::wstring(name)),
            status_from_attributes(info->FileAttributes, info->EaSize,
                                   static_cast<std::uint64_t>(info->EndOfFile.QuadPart))});
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

// The same with names as UTF-8 text.
SysResult<std::vector<DirEntry>> entries_of(HANDLE folder) {
  auto stored = stored_entries_of(folder);
  if (!stored) return std::unexpected(stored.error());
  std::vector<DirEntry> result;
  result.reserve(stored->size());
  for (const FolderEntry& entry : *stored)
    result.push_back(DirEntry{win32::narrow(entry.name.native()), entry.status});
  return result;
}

// Empties a folder and everything below it, relative to handles, so that a reparse point
// inside is removed, never entered.
SysResult<void> remove_contents(HANDLE folder) {
  auto entries = entries_of(folder);
  if (!entries) return std::unexpected(entries.error());
  for (const DirEntry& entry : *entries) {
    Parent child{Handle(), win32::widen(entry.name)};
    const bool is_folder = entry.status.is_real_directory();
    if (is_folder) {
      auto opened = open_folder_at(folder, child.name);
      if (!opened) return std::unexpected(opened.error());
      if (auto emptied = remove_contents(opened->get()); !emptied) return emptied;
    }
    // `child` borrows the folder's handle for the removal only.
    child.folder = Handle(folder);
    auto removed = remove_at(child, is_folder);
    child.folder.release();
    if (!removed) return removed;
  }
  return {};
}

SysResult<void> remove_tree_at(const Parent& parent) {
  auto status = status_at(parent);
  if (!status) return std::unexpected(status.error());
  if (!status->is_real_directory()) return remove_at(parent, false);
  auto folder = open_folder_at(parent.folder.get(), parent.name);
  if (!folder) return std::unexpected(folder.error());
  if (auto emptied = remove_contents(folder->get()); !emptied) return emptied;
  folder = Handle();
  return remove_at(parent, true);
}

// FILE_RENAME_INFORMATION has FILE_RENAME_INFO's layout.
constexpr int kFileRenameInformation = 10;

SysResult<void> rename_between(const Parent& from, const Parent& to, bool replace = true) {
  if (auto allowed = mutation_allowed(); !allowed) return allowed;
  auto h = open_relative(from.folder.get(), from.name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (!h) return std::unexpected(h.error());
  const std::size_t name_bytes = to.name.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = to.folder.get();
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.name.data(), name_bytes);
  // NtSetInformationFile itself: the Win32 wrapper may take the name for a path of the current
  // folder instead of one relative to RootDirectory.
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      ::NtSetInformationFile(h->get(), &io, info, static_cast<ULONG>(buffer.size()),
                             static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
  if (status < 0) return std::unexpected(win32::error(::RtlNtStatusToDosError(status)));
  return {};
}

// The volume and file index of an open file: the same on every handle of one file.
SysResult<std::pair<DWORD, std::uint64_t>> file_identity(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return last_error();
  return std::pair{info.dwVolumeSerialNumber,
                   (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

SysResult<HANDLE> lock_at(const Parent& parent, bool* busy) {
  if (busy != nullptr) *busy = false;
  if (auto allowed = mutation_allowed(); !allowed) return std::unexpected(allowed.error());
  // Twice at most: a holder that got its lock on a file whose name was replaced since (another
  // program deleted or renamed the lock file, which sharing for delete allows) holds nothing
  // another contender would see.
  for (int attempt = 0;; ++attempt) {
    auto h = open_regular_at(parent.folder.get(), parent.name, GENERIC_READ | GENERIC_WRITE,
                             FILE_OPEN_IF);
    if (!h) return std::unexpected(h.error());
    // A file with a second name could be reached, and changed, through a folder not ours.
    auto status = status_of(h->get());
    if (!status) return std::unexpected(status.error());
    if (status->links > 1) return std::unexpected(SysError{EMLINK, "File has more than one name"});
    // The lock itself, on the file opened: a step of its own, so that a test can replace the
    // name between the open and the lock.
    if (auto allowed = mutation_allowed(fault::Step::open_file); !allowed)
      return std::unexpected(allowed.error());
    OVERLAPPED whole{};
    if (!::LockFileEx(h->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_LOCK_VIOLATION && busy != nullptr) *busy = true;
      return std::unexpected(win32::error(code));
    }
    auto locked = file_identity(h->get());
    if (!locked) return std::unexpected(locked.error());
    auto named =
        open_relative(parent.folder.get(), parent.name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (named) {
      auto identity = file_identity(named->get());
      if (identity && *identity == *locked) return h->release();
    }
    if (attempt == 1) {
      if (busy != nullptr) *busy = true;
      return std::unexpected(SysError{EWOULDBLOCK, "The lock file was replaced"});
    }
  }
}

// -- Resolution below a folder ----------------------------------------------------------------

// A new handle on the folder `parts` names below `at`, no reparse point crossed on the way.
SysResult<Handle> open_folder_beneath(HANDLE at, std::span<const std::string_view> parts) {
  if (parts.empty()) return open_relative(at, L"", kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE);
  Handle held;
  HANDLE current = at;
  for (std::string_view part : parts) {
    auto name = component_name(part);
    if (!name) return std::unexpected(name.error());
    auto next = open_folder_at(current, *name);
    if (!next) return next;
    held = std::move(*next);
    current = held.get();
  }
  return held;
}

SysResult<Parent> parent_of(HANDLE at, std::string_view rel) {
  auto parts = components_of(rel);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return fail(EINVAL);
  auto name = component_name(parts->back());
  if (!name) return std::unexpected(name.error());
  parts->pop_back();
  auto folder = open_folder_beneath(at, *parts);
  if (!folder) return std::unexpected(folder.error());
  return Parent{std::move(*folder), std::move(*name)};
}

// A folder named by an absolute path; links above the last component are followed, and the
// last one too when `follow_last`.
SysResult<Handle> open_folder_path(const std::filesystem::path& path, bool follow_last) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_last ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle h(::CreateFileW(win32::long_path(path).c_str(), kFolderAccess, kShareAll, nullptr,
                         OPEN_EXISTING, flags, nullptr));
  if (!h) return last_error();
  if (auto folder = require_folder(h.get()); !folder) return std::unexpected(folder.error());
  return h;
}

// The parent of an absolute path, reached as the path says (links above it followed).
SysResult<Parent> parent_following(const std::filesystem::path& path) {
  const std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
  if (!absolute.has_filename() || absolute.parent_path() == absolute) return fail(EINVAL);
  auto folder = open_folder_path(absolute.parent_path(), true);
  if (!folder) return std::unexpected(folder.error());
  return Parent{std::move(*folder), absolute.filename().native()};
}

}  // namespace

EntryStatus status_from_attributes(std::uint32_t attributes, std::uint32_t reparse_tag,
                                   std::uint64_t size) {
  EntryStatus status;
  // A name surrogate (a junction, a symbolic link) stands for another entry: never a folder to
  // walk into, never a file to read. Other tags keep the entry what it is, as a placeholder in
  // a synced profile folder is still the user's file or folder.
  status.link =
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
  status.directory = !status.link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.regular = !status.link && !status.directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  status.size = status.regular ? size : 0;
  return status;
}

SysResult<EntryStatus> entry_status(const std::filesystem::path& path) {
  Handle h(::CreateFileW(win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
  if (!h) return last_error();
  return status_of(h.get());
}

SysResult<void> create_directory(const std::filesystem::path& path) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return make_directory_at(*parent);
}

bool is_directory_following_links(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

SysResult<void> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return create_new_file_at(*parent, bytes);
}

SysResult<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return append_to_file_at(*parent, bytes);
}

SysResult<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto from_parent = parent_following(from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_following(to);
  if (!to_parent) return std::unexpected(to_parent.error());
  return rename_between(*from_parent, *to_parent);
}

namespace {
// Windows has no call that swaps two names at once; a sequence of renames would leave a
// moment with one name missing, which the callers rely on never seeing.
std::unexpected<SysError> no_exchange() {
  return std::unexpected(
      SysError{ENOSYS, "exchanging two names in one step is not available on Windows"});
}
}  // namespace

SysResult<void> exchange_entries(const std::filesystem::path&, const std::filesystem::path&) {
  return no_exchange();
}

SysResult<void> remove_file(const std::filesystem::path& path) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return remove_at(*parent, false);
}

SysResult<void> remove_empty_directory(const std::filesystem::path& path) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return remove_at(*parent, true);
}

SysResult<void> remove_tree(const std::filesystem::path& path) {
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  return remove_tree_at(*parent);
}

SysResult<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  Handle h(::CreateFileW(win32::long_path(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return last_error();
  auto size = require_regular(h.get());
  if (!size) return std::unexpected(size.error());
  return ReadFile(h.release(), *size);
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoHandle)), size_at_open_(other.size_at_open_) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    close_native(fd_);
    fd_ = std::exchange(other.fd_, kNoHandle);
    size_at_open_ = other.size_at_open_;
  }
  return *this;
}

ReadFile::~ReadFile() {
  close_native(fd_);
}

SysResult<std::size_t> ReadFile::read(char* buffer, std::size_t size) {
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(fd_, buffer, chunk, &n, nullptr)) return last_error();
  return static_cast<std::size_t>(n);
}

SysResult<std::vector<DirEntry>> list_directory(const std::filesystem::path& path) {
  auto folder = open_folder_path(path, false);
  if (!folder) return std::unexpected(folder.error());
  return entries_of(folder->get());
}

// -- Dir --------------------------------------------------------------------------------------

SysResult<Dir> Dir::open(const std::filesystem::path& path) {
  auto folder = open_folder_path(path, false);
  if (!folder) return std::unexpected(folder.error());
  return Dir(folder->release());
}

Dir::Dir(Dir&& other) noexcept : fd_(std::exchange(other.fd_, kNoHandle)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    close_native(fd_);
    fd_ = std::exchange(other.fd_, kNoHandle);
  }
  return *this;
}

Dir::~Dir() {
  close_native(fd_);
}

SysResult<Dir> Dir::open_dir(std::string_view rel) const {
  auto parts = components_of(rel);
  if (!parts) return std::unexpected(parts.error());
  auto folder = open_folder_beneath(fd_, *parts);
  if (!folder) return std::unexpected(folder.error());
  return Dir(folder->release());
}

SysResult<EntryStatus> Dir::status(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return status_at(*parent);
}

SysResult<std::vector<DirEntry>> Dir::list(std::string_view rel) const {
  auto parts = components_of(rel);
  if (!parts) return std::unexpected(parts.error());
  auto folder = open_folder_beneath(fd_, *parts);
  if (!folder) return std::unexpected(folder.error());
  return entries_of(folder->get());
}

SysResult<std::vector<FolderEntry>> Dir::entries() const {
  // A handle of its own: a listing's place is kept in the handle.
  auto folder = open_folder_beneath(fd_, {});
  if (!folder) return std::unexpected(folder.error());
  return stored_entries_of(folder->get());
}

SysResult<Dir> Dir::open_child(const std::filesystem::path& name) const {
  const std::wstring& text = name.native();
  if (text.empty() || text == L"." || text == L".." ||
      text.find_first_of(L"\\/:") != std::wstring::npos)
    return fail(EINVAL);
  auto folder = open_folder_at(fd_, text);
  if (!folder) return std::unexpected(folder.error());
  return Dir(folder->release());
}

SysResult<ReadFile> Dir::open_file(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  std::uint64_t size = 0;
  auto h = open_regular_at(parent->folder.get(), parent->name, GENERIC_READ, FILE_OPEN, &size);
  if (!h) return std::unexpected(h.error());
  return ReadFile(h->release(), size);
}

// No folder is flushed here (see the top of this file): Flush::later changes nothing.
SysResult<void> Dir::create_directory(std::string_view rel, Flush) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return make_directory_at(*parent);
}

// Windows has no executable bit: what runs is decided by the name's extension.
SysResult<void> Dir::create_new_file(std::string_view rel, std::string_view bytes, bool) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return create_new_file_at(*parent, bytes);
}

// No write-back to start early: Windows has no call that starts it without waiting.
SysResult<UnflushedFile> Dir::create_unflushed_file(std::string_view rel,
                                                    std::string_view bytes) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  auto h = write_new_at(*parent, bytes);
  if (!h) return std::unexpected(h.error());
  return UnflushedFile(h->release());
}

// Names are made durable with their files (see the top of this file); the folder is only
// checked to be there, below this one and reached without a reparse point.
SysResult<void> Dir::flush_folder(std::string_view rel) const {
  auto parts = components_of(rel);
  if (!parts) return std::unexpected(parts.error());
  auto folder = open_folder_beneath(fd_, *parts);
  if (!folder) return std::unexpected(folder.error());
  return {};
}

UnflushedFile::UnflushedFile(UnflushedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoHandle)) {}

UnflushedFile& UnflushedFile::operator=(UnflushedFile&& other) noexcept {
  if (this != &other) {
    close_native(fd_);
    fd_ = std::exchange(other.fd_, kNoHandle);
  }
  return *this;
}

UnflushedFile::~UnflushedFile() {
  close_native(fd_);
}

SysResult<void> UnflushedFile::flush() {
  Handle h(std::exchange(fd_, kNoHandle));
  return flush_handle(h.get());
}

// Windows has no permission bits to keep: the copy takes its folder's inherited access.
SysResult<void> Dir::copy_new_file(std::string_view from, std::string_view to,
                                   const std::function<void(std::string_view)>& on_chunk) const {
  auto from_parent = parent_of(fd_, from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_of(fd_, to);
  if (!to_parent) return std::unexpected(to_parent.error());
  auto source =
      open_regular_at(from_parent->folder.get(), from_parent->name, GENERIC_READ, FILE_OPEN);
  if (!source) return std::unexpected(source.error());
  // Created empty (counted as one create and one write), then filled chunk by chunk.
  auto copy = write_new_at(*to_parent, {});
  if (!copy) return std::unexpected(copy.error());
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(source->get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
      return last_error();
    if (n == 0) break;
    std::string_view chunk(buffer.data(), n);
    on_chunk(chunk);
    while (!chunk.empty()) {
      DWORD written = 0;
      if (!::WriteFile(copy->get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written,
                       nullptr))
        return last_error();
      chunk.remove_prefix(written);
    }
  }
  return flush_handle(copy->get());
}

SysResult<void> Dir::append_to_file(std::string_view rel, std::string_view bytes) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return append_to_file_at(*parent, bytes);
}

// The rename itself is journalled and no folder is flushed here (see the top of this file), so
// Flush::later changes nothing.
SysResult<void> Dir::rename(std::string_view from, std::string_view to, Flush) const {
  auto from_parent = parent_of(fd_, from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_of(fd_, to);
  if (!to_parent) return std::unexpected(to_parent.error());
  return rename_between(*from_parent, *to_parent);
}

SysResult<void> Dir::rename_no_replace(std::string_view from, std::string_view to, Flush) const {
  auto from_parent = parent_of(fd_, from);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = parent_of(fd_, to);
  if (!to_parent) return std::unexpected(to_parent.error());
  return rename_between(*from_parent, *to_parent, false);
}

SysResult<void> Dir::exchange(std::string_view, std::string_view) const {
  return no_exchange();
}

SysResult<void> Dir::remove_file(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return remove_at(*parent, false);
}

SysResult<void> Dir::remove_empty_directory(std::string_view rel) const {
  auto parent = parent_of(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  return remove_at(*parent, true);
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
  auto h = lock_at(*parent, busy);
  if (!h) return std::unexpected(h.error());
  return ExclusiveLock(*h);
}

// -- ExclusiveLock ----------------------------------------------------------------------------

SysResult<ExclusiveLock> ExclusiveLock::acquire(const std::filesystem::path& path, bool* busy) {
  if (busy != nullptr) *busy = false;
  auto parent = parent_following(path);
  if (!parent) return std::unexpected(parent.error());
  auto h = lock_at(*parent, busy);
  if (!h) return std::unexpected(h.error());
  return ExclusiveLock(*h);
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoHandle)) {}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
  if (this != &other) {
    close_native(fd_);
    fd_ = std::exchange(other.fd_, kNoHandle);
  }
  return *this;
}

ExclusiveLock::~ExclusiveLock() {
  // Closing the handle releases its lock.
  close_native(fd_);
}

}  // namespace kovrix::platform
