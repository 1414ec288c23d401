// The per-user folders and the resource folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace kovrix::platform {

// $XDG_DATA_HOME (absolute), else <home folder>/.local/share, joined with the application id.
SysResult<std::filesystem::path> app_data_folder(std::string_view application_id);
#ifdef _WIN32
// The per-user local (not roaming) application-data folder joined with the application id: what
// belongs to this machine only, such as the web view's own data.
SysResult<std::filesystem::path> local_app_data_folder(std::string_view application_id);
#endif
// $HOME, else the password database entry; either must be an absolute path.
SysResult<std::filesystem::path> home_folder();
// The tree the executable runs from: the folder above the executable's own (bin/).
SysResult<std::filesystem::path> installed_tree();
// <installed tree>/share/<name>; the build and installed trees share the shape.
SysResult<std::filesystem::path> resource_folder(std::string_view share_name);

}  // namespace kovrix::platform
