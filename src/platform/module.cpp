/*
 * Builds a module's path under the lib folder of the installed tree, passing on installed_tree's
 * error.
 */
#include "platform/module.hpp"

#include "platform/folders.hpp"

namespace kovrix::platform {

SysResult<std::filesystem::path> module_folder(std::string_view folder_name) {
  auto tree = installed_tree();
  if (!tree) return std::unexpected(tree.error());
  return *tree / "lib" / folder_name;
}

}  // namespace kovrix::platform
