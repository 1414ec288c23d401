#include "platform/files_shared.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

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

namespace {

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

}  // namespace

SysResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  return read_whole(*file, max_bytes);
}

SysResult<std::string> Dir::read_file(std::string_view rel, std::uint64_t max_bytes) const {
  auto file = open_file(rel);
  if (!file) return std::unexpected(file.error());
  return read_whole(*file, max_bytes);
}

// The components of a relative path: empty and "." segments dropped; ".." and an absolute
// path refused, so that nothing resolved here can climb out of its folder.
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

SysResult<void> create_directories(const std::filesystem::path& path) {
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

}  // namespace kovrix::platform
