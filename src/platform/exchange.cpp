/*
 * Swaps two names with one renameat2 call, then flushes their parent folders so the swap outlasts
 * a power cut; the first failing call's errno is returned as a SysError.
 */
#include "platform/exchange.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fault.hpp"

namespace kovrix::platform {
namespace {

SysError last_error() {
  char buffer[256];
  const int code = errno;
  return SysError{code, strerror_r(code, buffer, sizeof buffer)};
}

SysResult<void> sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which open() would refuse; it stands for the
  // current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const bool synced = ::fsync(fd) == 0;
  // Taken before close(), which may overwrite errno.
  const SysError error = synced ? SysError{} : last_error();
  ::close(fd);
  if (!synced) return std::unexpected(error);
  return {};
}

}  // namespace

SysResult<void> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) {
  fault::before_mutation();
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return std::unexpected(last_error());
  }
  // An error from here on comes after the swap: both names have already changed places.
  if (auto synced = sync_folder(a.parent_path()); !synced) return synced;
  // Compared as text, so two spellings of one folder just cost a second fsync.
  if (a.parent_path() != b.parent_path()) return sync_folder(b.parent_path());
  return {};
}

}  // namespace kovrix::platform
