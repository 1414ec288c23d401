// The walk of a folder tree below a Root, as the scan lists what the bundle does not know.
//
// Every folder is listed through its own open handle, reached from its parent's, so no path is
// resolved from the root again: a tree deeper than any one path can name is walked like any
// other, and a folder swapped for a link meanwhile is seen as the link. Names are taken as the
// disk holds them and become text only in the entries reported.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "fs/gate.hpp"

namespace kovrix::fs {

struct WalkedEntry {
  // Relative to the walk's root, '/'-separated; a name that is not text (invalid UTF-8 on
  // POSIX, an unpaired surrogate on Windows) has U+FFFD in it.
  std::string path;
  // `path` names the entry exactly, so it may be compared with a manifest's paths.
  bool exact = true;
  // A folder the walk could not enter: its owner lets no one else list it, or it lies deeper
  // than kMaxWalkDepth.
  bool unlisted = false;
};

// The folder depth the walk enters: one open handle per level, well inside what a process may
// hold.
inline constexpr std::size_t kMaxWalkDepth = 256;

// Visits, depth first in the order the listings give, every entry below `root` that is not a
// real folder (regular files, links of any kind, other entries) and every folder it cannot
// enter; a link is never followed. A top-level entry named `skip` is passed over with all it
// holds, and an entry removed while the walk runs is passed over too. Any other failure ends
// the walk with the gate's error.
Result<void> walk_tree(const Root& root, std::string_view skip,
                       const std::function<void(WalkedEntry)>& visit);

}  // namespace kovrix::fs
