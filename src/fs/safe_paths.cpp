#include "fs/safe_paths.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "fs/relative_path.hpp"

namespace kovrix::fs {
namespace {

bool is_safe_relative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  if (rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos)
    return false;
  // A "." is dropped as a path parser drops it, but not as the first component: a leading "./"
  // is refused.
  if (rel.substr(0, rel.find('/')) == ".") return false;
  const auto parts = components(rel);
  if (parts.empty()) return false;
  // A drive designator anywhere: "notes/C:x" names an alternate data stream on Windows.
  auto drive = [](std::string_view p) {
    return p.size() >= 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
           p[1] == ':';
  };
  return std::ranges::none_of(parts, [&](std::string_view p) { return p == ".." || drive(p); });
}

// Lexical components of a path, without empty or "." elements.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::unexpected<InstallerError> fail_io(const platform::SysError& error) {
  return std::unexpected(io_error(error.text));
}

std::unexpected<InstallerError> fail_io(const platform::SysError& error,
                                        const std::filesystem::path& path) {
  return std::unexpected(io_error(error.text, path_text(path)));
}

Result<std::filesystem::path> resolve_relative_path(const std::filesystem::path& root,
                                                    std::string_view rel) {
  if (!is_safe_relative(rel)) return kUnsafePath.fail(rel);
  return root / path_from_text(rel);
}

std::string slash_relative_path(const std::filesystem::path& relative) {
  std::string text;
  for (const auto& part : path_components(relative)) {
    if (!text.empty()) text += '/';
    text += path_text(part);
  }
  return text;
}

Result<void> ensure_directory(const std::filesystem::path& path) {
  if (auto made = platform::create_directories(path); !made) return fail_io(made.error(), path);
  auto status = platform::entry_status(path);
  if (!status) return fail_io(status.error(), path);
  if (!status->is_real_directory()) return kServiceFolderReplaced.fail();
  return {};
}

platform::SysResult<FileDigest> hash_stream(platform::ReadFile& file) {
  Sha256 sha;
  FileDigest digest;
  // Large enough that most files take one read: each read is a system call.
  std::array<char, 65536> buffer;
  for (;;) {
    auto n = file.read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    sha.update(std::string_view(buffer.data(), *n));
    digest.size += *n;
  }
  digest.sha256 = sha.hex_digest();
  return digest;
}

}  // namespace kovrix::fs
