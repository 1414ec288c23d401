#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace kovrix::platform {
namespace {

// A variable that is set to a non-empty value.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Every folder of the user is derived from the home folder; a relative one would put them
// under whatever folder the process happens to run in.
SysResult<std::filesystem::path> absolute_home(std::string folder, const char* source) {
  if (folder.front() != '/') {
    return std::unexpected(SysError{
        EINVAL, "the home folder \"" + folder + "\" (" + source + ") is not an absolute path"});
  }
  return std::filesystem::path(std::move(folder));
}

}  // namespace

SysResult<std::filesystem::path> home_folder() {
  if (auto home = env_text("HOME")) return absolute_home(std::move(*home), "HOME");
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  int code = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::unexpected(SysError{code != 0 ? code : ENOENT,
                                    "HOME is unset and the user has no password database entry"});
  }
  return absolute_home(found->pw_dir, "password database");
}

SysResult<std::filesystem::path> app_data_folder(std::string_view application_id) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (auto data_home = env_text("XDG_DATA_HOME"); data_home && data_home->front() == '/')
    return std::filesystem::path(*data_home) / application_id;
  auto home = home_folder();
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share" / application_id;
}

SysResult<std::filesystem::path> installed_tree() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(SysError{ec.value(), ec.message()});
  return exe.parent_path().parent_path();
}

}  // namespace kovrix::platform
