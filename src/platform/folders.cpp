/*
 * Derives a resource path from the installed tree, passing its error on.
 */
#include "platform/folders.hpp"

namespace kovrix::platform {

SysResult<std::filesystem::path> resource_folder(std::string_view share_name) {
  auto tree = installed_tree();
  if (!tree) return std::unexpected(tree.error());
  // Existence is not checked here.
  return *tree / "share" / share_name;
}

}  // namespace kovrix::platform
