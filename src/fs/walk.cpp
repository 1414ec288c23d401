#include "fs/walk.hpp"

#include <cerrno>
#include <optional>
#include <vector>

#include "base/encoding.hpp"
#include "fs/relative_path.hpp"

namespace kovrix::fs {

// The walk descends from the handles a Root holds; nothing else below the gate needs them.
class Walk {
 public:
  static const platform::Dir& dir(const Root& root) { return root.dir_; }
};

namespace {

// A folder being listed: its handle (none for the root, whose handle the Root keeps), its
// entries and the next one to visit.
struct Level {
  std::optional<platform::Dir> held;
  std::string path;
  bool exact = true;
  std::vector<platform::FolderEntry> entries;
  std::size_t next = 0;
};

bool denied(const platform::SysError& error) {
  return error.code == EACCES || error.code == EPERM;
}

}  // namespace

Result<void> walk_tree(const Root& root, std::string_view skip,
                       const std::function<void(WalkedEntry)>& visit) {
  const platform::Dir& top = Walk::dir(root);
  auto listing = top.entries();
  if (!listing) return std::unexpected(Root::error_of(listing.error(), {}, root.path()));
  std::vector<Level> levels;
  levels.push_back(Level{std::nullopt, {}, true, std::move(*listing)});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    platform::FolderEntry& entry = level.entries[level.next++];
    const std::string name = path_text(entry.name);
    if (levels.size() == 1 && name == skip) continue;
    WalkedEntry walked{join(level.path, name), level.exact && path_text_is_exact(entry.name)};
    if (!entry.status.is_real_directory()) {
      visit(std::move(walked));
      continue;
    }
    walked.unlisted = true;
    if (levels.size() > kMaxWalkDepth) {
      visit(std::move(walked));
      continue;
    }
    const platform::Dir& parent = level.held ? *level.held : top;
    auto folder = parent.open_child(entry.name);
    platform::SysResult<std::vector<platform::FolderEntry>> entries =
        folder ? folder->entries() : std::unexpected(folder.error());
    if (!entries) {
      const auto& error = entries.error();
      if (error.not_found()) continue;
      // Swapped for a link or a file since it was listed: an entry like any other now.
      if (error.unsafe_component()) walked.unlisted = false;
      if (denied(error) || error.unsafe_component()) {
        visit(std::move(walked));
        continue;
      }
      return std::unexpected(Root::error_of(error, walked.path, root.path()));
    }
    // `level` is not used past this point: the push may move it.
    levels.push_back(Level{std::move(*folder), walked.path, walked.exact, std::move(*entries)});
  }
  return {};
}

}  // namespace kovrix::fs
