#include "content/installer_package.hpp"

#include <string>

#include "base/encoding.hpp"
#include "content/content_errors.hpp"
#include "content/tar_reader.hpp"
#include "fs/relative_path.hpp"

namespace kovrix::content {
namespace {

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
    if (!n) return std::unexpected(kPackageInvalid(n.error()));
    if (*n == 0) return data;
    data.append(buffer, *n);
  }
}

// The folders of `rel` below the tree, made one level at a time. Anything but a folder standing
// where one goes fails as making the folder there fails, as the create-new of a file would: the
// archive names one path twice.
Result<void> ensure_folder(const fs::Root& tree, std::string_view rel) {
  auto folders = fs::ancestors(rel);
  folders.push_back(rel);
  for (const std::string_view folder : folders) {
    auto status = tree.status(folder);
    if (!status) return std::unexpected(status.error());
    if (!*status || !(*status)->is_real_directory()) {
      if (auto made = tree.create_directory(folder); !made) return made;
    }
  }
  return {};
}

Result<void> write_file(const fs::Root& tree, std::string_view rel, std::string_view bytes,
                        bool executable) {
  if (const auto folder = fs::parent(rel); !folder.empty()) {
    if (auto made = ensure_folder(tree, folder); !made) return made;
  }
  return tree.write_new(rel, bytes, executable);
}

}  // namespace

Result<void> unpack_installer_package(std::string_view package, const fs::Root& parent,
                                      std::string_view name) {
  if (auto made = parent.create_directory(name); !made) return made;
  auto tree =
      parent.open_folder(name, kPackageInvalid("its folder was replaced while it was unpacked"));
  if (!tree) return std::unexpected(tree.error());
  auto reader = TarReader::gzip(package);
  for (;;) {
    auto next = reader.next();
    if (!next) return std::unexpected(kPackageInvalid(next.error()));
    if (!*next) return {};
    const TarEntryHeader& entry = **next;
    const std::string shown = utf8_lossy(entry.path);
    const bool directory = entry.folder();
    if (!directory && !entry.regular_file()) {
      return std::unexpected(kPackageInvalid("not a file or folder: " + shown));
    }
    const auto rel = tree_path(entry.path, directory);
    if (!rel) return std::unexpected(kPackageInvalid("unsafe path: " + shown));
    if (directory) {
      if (rel->empty()) continue;
      if (auto made = ensure_folder(*tree, *rel); !made) return made;
      continue;
    }
    auto data = read_entry_data(reader);
    if (!data) return std::unexpected(data.error());
    if (data->size() != entry.size)
      return std::unexpected(kPackageInvalid("truncated entry: " + shown));
    const bool executable = (entry.mode & 0111) != 0;
    if (auto written = write_file(*tree, *rel, *data, executable); !written) return written;
  }
}

}  // namespace kovrix::content
