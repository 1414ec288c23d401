#include "content/installer_package.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

#include "base/encoding.hpp"
#include "platform/files.hpp"

namespace kovrix {
namespace {

InstallerError invalid(std::string_view why) {
  return make_error("installer_package_invalid",
                    "the update package cannot be unpacked: " + std::string(why));
}

std::string library_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable archive";
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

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

Result<std::string> read_entry_data(archive* a) {
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(invalid(library_text(a)));
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<void> sys(const platform::SysResult<void>& outcome) {
  if (!outcome) return std::unexpected(io_error(outcome.error().text));
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                        bool executable) {
  if (auto made = sys(platform::create_directories(path.parent_path())); !made) return made;
  if (auto written = sys(platform::create_new_file(path, bytes)); !written) return written;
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
  if (auto made = sys(platform::create_directory(destination)); !made) return made;
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return std::unexpected(invalid("out of memory"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return std::unexpected(invalid(library_text(a.get())));
  }
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    // A plain tar would be read too; only the compressed form is a package.
    if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return std::unexpected(invalid("not gzip-compressed"));
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string shown = utf8_lossy(raw != nullptr ? raw : "");
    const auto type = archive_entry_filetype(entry);
    const bool directory = type == AE_IFDIR;
    if (!directory && (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
                       archive_entry_symlink(entry) != nullptr)) {
      return std::unexpected(invalid("not a file or folder: " + shown));
    }
    const auto rel = tree_path(raw != nullptr ? raw : "", directory);
    if (!rel) return std::unexpected(invalid("unsafe path: " + shown));
    const auto path = destination / *rel;
    if (directory) {
      if (auto made = sys(platform::create_directories(path)); !made) return made;
      continue;
    }
    auto data = read_entry_data(a.get());
    if (!data) return std::unexpected(data.error());
    const bool executable = (archive_entry_perm(entry) & 0111) != 0;
    if (auto written = write_file(path, *data, executable); !written) return written;
  }
  if (rc != ARCHIVE_EOF) return std::unexpected(invalid(library_text(a.get())));
  return {};
}

}  // namespace kovrix
