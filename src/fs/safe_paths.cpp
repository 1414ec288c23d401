#include "fs/safe_paths.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "fs/gate.hpp"

namespace kovrix::fs {
namespace {

// Splits on '/', dropping empty segments and "." segments after the first, as a path parser
// does; the first segment is kept as written so that a leading "./" can be refused.
std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = std::min(text.find('/', start), text.size());
    std::string_view part = text.substr(start, end - start);
    bool first = start == 0;
    if (!part.empty() && (first || part != ".")) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool is_safe_relative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  if (rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos)
    return false;
  auto parts = split_components(rel);
  if (parts.empty() || parts.front() == ".") return false;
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

Result<void> ensure_target_root(const std::filesystem::path& root) {
  auto status = platform::entry_status(root);
  if (!status) {
    if (status.error().not_found()) return ensure_directory(root);
    return fail_io(status.error(), root);
  }
  if (!status->is_real_directory()) return kUnsafeRoot.fail();
  return {};
}

Result<std::filesystem::path> ensure_safe_directory(const std::filesystem::path& root,
                                                    std::string_view rel) {
  if (auto checked = ensure_target_root(root); !checked) return std::unexpected(checked.error());
  auto joined = resolve_relative_path(root, rel);
  if (!joined) return joined;
  // One level at a time from the root's descriptor, so that a link planted on the way is found
  // before anything is created beneath it.
  auto gate = Root::open(root, kUnsafeRoot());
  if (!gate) return std::unexpected(gate.error());
  if (auto made = gate->ensure_directory(rel); !made) return std::unexpected(made.error());
  return joined;
}

Result<std::filesystem::path> ensure_safe_parent(const std::filesystem::path& root,
                                                 std::string_view rel) {
  auto joined = resolve_relative_path(root, rel);
  if (!joined) return joined;
  auto parent = path_components(*joined);
  if (parent.size() < 2) return kNoParent.fail(rel);
  parent.pop_back();
  auto root_parts = path_components(root);
  if (root_parts.size() > parent.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), parent.begin()))
    return kOutsideRoot.fail(rel);
  std::filesystem::path relative_parent;
  for (auto it = parent.begin() + static_cast<std::ptrdiff_t>(root_parts.size());
       it != parent.end(); ++it)
    relative_parent /= *it;
  if (relative_parent.empty()) {
    if (auto checked = ensure_target_root(root); !checked) return std::unexpected(checked.error());
    return joined;
  }
  // The file's path names the failure; the inner folder error would point at a folder the
  // caller never asked about.
  if (!ensure_safe_directory(root, slash_relative_path(relative_parent)))
    return kUnsafeParent.fail(rel);
  return joined;
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto checked = ensure_directory(path.parent_path()); !checked) return checked;
  }
  if (auto written = platform::create_new_file(path, bytes); !written)
    return fail_io(written.error(), path);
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

Result<FileDigest> hash_file(const std::filesystem::path& path) {
  auto file = platform::ReadFile::open(path);
  if (!file) return fail_io(file.error(), path);
  auto digest = hash_stream(*file);
  if (!digest) return fail_io(digest.error(), path);
  return std::move(*digest);
}

}  // namespace kovrix::fs
