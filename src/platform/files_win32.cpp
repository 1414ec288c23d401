// The Windows primitives of files.cpp.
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

#include "platform/file_primitives.hpp"
#include "platform/win32.hpp"

namespace kovrix::platform {
namespace {

using primitive::Handle;
using primitive::NativeName;

std::unexpected<SysError> fail(int code) {
  return std::unexpected(errno_error(code));
}

std::unexpected<SysError> last_error() {
  return std::unexpected(win32::last_error());
}

std::unexpected<SysError> nt_error(NTSTATUS status) {
  return std::unexpected(win32::error(::RtlNtStatusToDosError(status)));
}

// A handle CreateFileW made: INVALID_HANDLE_VALUE is its failure.
SysResult<Handle> created(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return Handle(h);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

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
  if (status < 0) return nt_error(status);
  return Handle(handle);
}

// A handle that must be a real folder: a reparse point fails with ELOOP, a file with ENOTDIR.
SysResult<void> require_folder(HANDLE h) {
  auto status = primitive::status_of(h);
  if (!status) return std::unexpected(status.error());
  if (status->link) return fail(ELOOP);
  if (!status->directory) return fail(ENOTDIR);
  return {};
}

SysResult<std::uint64_t> require_regular(HANDLE h) {
  auto status = primitive::status_of(h);
  if (!status) return std::unexpected(status.error());
  if (!status->regular) return std::unexpected(not_regular(*status));
  return status->size;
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

// A folder named by an absolute path; links above the last component are followed, and the
// last one too when `follow_last`.
SysResult<Handle> open_folder_named(const std::filesystem::path& path, bool follow_last) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_last ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  auto h = created(::CreateFileW(win32::long_path(path).c_str(), kFolderAccess, kShareAll, nullptr,
                                 OPEN_EXISTING, flags, nullptr));
  if (!h) return h;
  if (auto folder = require_folder(h->get()); !folder) return std::unexpected(folder.error());
  return h;
}

// Windows has no call that swaps two names at once; a sequence of renames would leave a
// moment with one name missing, which the callers rely on never seeing.
std::unexpected<SysError> no_exchange() {
  return std::unexpected(
      SysError{ENOSYS, "exchanging two names in one step is not available on Windows"});
}

// FILE_RENAME_INFORMATION has FILE_RENAME_INFO's layout.
constexpr int kFileRenameInformation = 10;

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

namespace primitive {

SysResult<void> close(NativeHandle handle) {
  if (!::CloseHandle(handle)) return last_error();
  return {};
}

// -- Resolution and reading -------------------------------------------------------------------

// One name, checked for what Windows would read into it: a separator, a stream (':'), a
// wildcard or a control character has no meaning in a name this program writes.
SysResult<NativeName> name_of(std::string_view component) {
  for (char c : component) {
    if (c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|' || static_cast<unsigned char>(c) < 0x20)
      return fail(EINVAL);
  }
  return win32::widen(component);
}

std::string text_of(const NativeName& name) {
  return win32::narrow(name);
}

SysResult<Handle> reopen_folder(NativeHandle at) {
  return open_relative(at, L"", kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE);
}

// NtCreateFile resolves a path of several components without refusing a reparse point on the
// way: every component is opened on its own (open_folder_at).
std::optional<SysResult<Handle>> open_beneath_at_once(NativeHandle,
                                                      std::span<const std::string_view>) {
  return std::nullopt;
}

SysResult<Handle> open_folder_at(NativeHandle at, const NativeName& name) {
  auto h = open_relative(at, name, kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE);
  if (!h) return h;
  if (auto folder = require_folder(h->get()); !folder) return std::unexpected(folder.error());
  return h;
}

SysResult<Handle> open_folder_path(const std::filesystem::path& path) {
  return open_folder_named(path, false);
}

SysResult<Parent> parent_following(const std::filesystem::path& path) {
  const std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
  if (!absolute.has_filename() || absolute.parent_path() == absolute) return fail(EINVAL);
  auto folder = open_folder_named(absolute.parent_path(), true);
  if (!folder) return std::unexpected(folder.error());
  return Parent{std::move(*folder), absolute.filename().native()};
}

SysResult<EntryStatus> status_at(NativeHandle at, const NativeName& name) {
  auto h = open_relative(at, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (!h) return std::unexpected(h.error());
  return status_of(h->get());
}

// Attributes and size of an open entry.
SysResult<EntryStatus> status_of(NativeHandle handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
    return last_error();
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
    return last_error();
  EntryStatus status = status_from_attributes(
      tag.FileAttributes, tag.ReparseTag, static_cast<std::uint64_t>(standard.EndOfFile.QuadPart));
  status.links = standard.NumberOfLinks;
  return status;
}

SysResult<EntryStatus> status_of_path(const std::filesystem::path& path) {
  auto h = created(::CreateFileW(
      win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return std::unexpected(h.error());
  return status_of(h->get());
}

bool is_directory_following_links(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The volume and file index: the same on every handle of one file.
SysResult<FileId> identity_of(NativeHandle handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return last_error();
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

SysResult<FileId> identity_at(NativeHandle at, const NativeName& name) {
  auto h = open_relative(at, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (!h) return std::unexpected(h.error());
  return identity_of(h->get());
}

SysResult<Opened> open_read_at(NativeHandle at, const NativeName& name) {
  std::uint64_t size = 0;
  auto h = open_regular_at(at, name, GENERIC_READ, FILE_OPEN, &size);
  if (!h) return std::unexpected(h.error());
  return Opened{std::move(*h), size};
}

SysResult<Opened> open_read_path(const std::filesystem::path& path) {
  auto h = created(::CreateFileW(win32::long_path(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return std::unexpected(h.error());
  auto size = require_regular(h->get());
  if (!size) return std::unexpected(size.error());
  return Opened{std::move(*h), *size};
}

SysResult<std::size_t> read(NativeHandle file, char* buffer, std::size_t size) {
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(file, buffer, chunk, &n, nullptr)) return last_error();
  return static_cast<std::size_t>(n);
}

// The listing carries each entry's status, so none can vanish between the two.
SysResult<std::vector<FolderEntry>> list(NativeHandle folder, Vanished) {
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

SysResult<void> exchange_available() {
  return no_exchange();
}

// -- Durability -------------------------------------------------------------------------------

// Names are made durable with their files (see the top of this file).
SysResult<void> flush_folder(NativeHandle) {
  return {};
}

// Windows has no call that starts the write-back without waiting for it.
void start_write_back(NativeHandle) {}

// -- Changes ----------------------------------------------------------------------------------

SysResult<void> make_folder_at(Permit, NativeHandle at, const NativeName& name) {
  auto h = open_relative(at, name, kFolderAccess, FILE_CREATE, FILE_DIRECTORY_FILE);
  if (!h) return std::unexpected(h.error());
  return {};
}

// Windows has no permission bits: what runs is decided by the name's extension, and a file
// takes its folder's inherited access.
SysResult<Handle> create_at(Permit, NativeHandle at, const NativeName& name, std::uint32_t) {
  return open_relative(at, name, GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
}

SysResult<void> write_all(Permit, NativeHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

void cut_back(Permit, NativeHandle file, std::uint64_t length) {
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(length);
  if (::SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
}

SysResult<void> set_mode(Permit, NativeHandle, std::uint32_t) {
  return {};
}

SysResult<void> flush(Permit, NativeHandle file) {
  if (!::FlushFileBuffers(file)) return last_error();
  return {};
}

// FILE_OPEN_IF does not tell whether the name is new; nothing here needs to know, since no
// folder is flushed.
SysResult<Appending> open_append_at(Permit, NativeHandle at, const NativeName& name) {
  std::uint64_t length = 0;
  auto h = open_regular_at(at, name, GENERIC_WRITE, FILE_OPEN_IF, &length);
  if (!h) return std::unexpected(h.error());
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(h->get(), end, nullptr, FILE_BEGIN)) return last_error();
  return Appending{std::move(*h), length, false};
}

SysResult<void> rename_at(Permit, const Parent& from, const Parent& to, Rename kind) {
  if (kind == Rename::exchange) return no_exchange();
  auto h = open_relative(from.folder.get(), from.name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (!h) return std::unexpected(h.error());
  const std::size_t name_bytes = to.name.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = kind == Rename::replace ? TRUE : FALSE;
  info->RootDirectory = to.folder.get();
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.name.data(), name_bytes);
  // NtSetInformationFile itself: the Win32 wrapper may take the name for a path of the current
  // folder instead of one relative to RootDirectory.
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      ::NtSetInformationFile(h->get(), &io, info, static_cast<ULONG>(buffer.size()),
                             static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
  if (status < 0) return nt_error(status);
  return {};
}

SysResult<void> remove_at(Permit, NativeHandle at, const NativeName& name, bool folder) {
  auto h = open_relative(at, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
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

SysResult<Handle> open_lock_file_at(Permit, NativeHandle at, const NativeName& name) {
  return open_regular_at(at, name, GENERIC_READ | GENERIC_WRITE, FILE_OPEN_IF);
}

SysResult<void> lock_now(Permit, NativeHandle file) {
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole))
    return last_error();
  return {};
}

}  // namespace primitive
}  // namespace kovrix::platform
