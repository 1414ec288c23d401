#include "content/installer_package.hpp"

#include <string>

#include "base/encoding.hpp"
#include "content/tar_reader.hpp"
#include "fs/safe_paths.hpp"
#include "platform/files.hpp"

namespace kovrix {
namespace {

InstallerError invalid(std::string_view why) {
  return make_error("installer_package_invalid",
                    "the update package cannot be unpacked: " + std::string(why));
}

// The entry's path relative to the tree, or nullopt when it is not an acceptable one. The
// tree's root itself ("./") comes back empty.
std::optional<std::string> tree_path(std::string_view raw, bool directory) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  if (raw.starts_with("./")) raw.remove_prefix(2);
  if (directory && raw.ends_with('/')) raw.remove_suffix(1);
  if (raw.empty() || raw == ".") {
    return directory ? std::optional<std::string>("") : std::nullopt;
  }
  std::size_t start = 0;
  while (start <= raw.size()) {
    const std::size_t end = std::min(raw.find('/', start), raw.size());
    const std::string_view part = raw.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    start = end + 1;
  }
  return std::string(raw);
}

// Read as it arrives, not by the declared size, so that a header cannot make us allocate more
// than the package holds.
Result<std::string> read_entry_data(TarReader& reader) {
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const auto n = reader.read(buffer);
    if (!n) return std::unexpected(invalid(n.error()));
    if (*n == 0) return data;
    data.append(buffer, *n);
  }
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                        bool executable) {
  if (auto made = platform::create_directories(path.parent_path()); !made)
    return fs::fail_io(made.error());
  if (auto written = platform::create_new_file(path, bytes); !written)
    return fs::fail_io(written.error());
  if (executable) {
    using std::filesystem::perms;
    std::error_code ec;
    std::filesystem::permissions(path,
                                 perms::owner_all | perms::group_read | perms::group_exec |
                                     perms::others_read | perms::others_exec,
                                 ec);
    if (ec) return std::unexpected(io_error(ec.message()));
  }
  return {};
}

}  // namespace

Result<void> unpack_installer_package(std::string_view package,
                                      const std::filesystem::path& destination) {
  if (auto made = platform::create_directory(destination); !made) return fs::fail_io(made.error());
  auto reader = TarReader::gzip(package);
  for (;;) {
    auto next = reader.next();
    if (!next) return std::unexpected(invalid(next.error()));
    if (!*next) return {};
    const TarEntryHeader& entry = **next;
    const std::string shown = utf8_lossy(entry.path);
    const bool directory = entry.folder();
    if (!directory && !entry.regular_file()) {
      return std::unexpected(invalid("not a file or folder: " + shown));
    }
    const auto rel = tree_path(entry.path, directory);
    if (!rel) return std::unexpected(invalid("unsafe path: " + shown));
    const auto path = destination / *rel;
    if (directory) {
      if (auto made = platform::create_directories(path); !made) return fs::fail_io(made.error());
      continue;
    }
    auto data = read_entry_data(reader);
    if (!data) return std::unexpected(data.error());
    if (data->size() != entry.size) return std::unexpected(invalid("truncated entry: " + shown));
    const bool executable = (entry.mode & 0111) != 0;
    if (auto written = write_file(path, *data, executable); !written) return written;
  }
}

}  // namespace kovrix
