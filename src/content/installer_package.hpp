// Unpacking an installer update package: a gzip-compressed tar of one installed tree (the
// layout `cmake --install` makes: bin/<executable>, share/...), entries relative to the tree's
// root, optionally prefixed "./".
//
// Only folders and regular files are accepted; links, hard links, devices and every path that
// is absolute, empty, or has a "." or ".." component are refused, and so is an entry that
// repeats one already unpacked. Every file is written by us (create-new, flushed), executable
// when the archive says so; nothing else of the archive's metadata is kept.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "fs/gate.hpp"

namespace kovrix::content {

// Creates the folder `name` in `parent` (it must not exist) and unpacks `package` into it,
// every entry reached from that folder without crossing a link. On failure the partial folder
// is left for the caller to remove. Error: installer_package_invalid (the text says why), or
// io_error naming the path.
Result<void> unpack_installer_package(std::string_view package, const fs::Root& parent,
                                      std::string_view name);

}  // namespace kovrix::content
