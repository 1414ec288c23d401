// What a command may ask of the world outside its files: the per-user folders, the resource
// folder, the opener and the clock. Front ends build it once and hand it to every command;
// tests build it on temporary folders with a recording opener. Each folder is looked up anew
// on every call, so nothing is cached between commands.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "base/time.hpp"

namespace kovrix::app {

// A failure of the outside world, as the system's own error text.
template <class T>
using SystemResult = std::expected<T, std::string>;

struct AppEnv {
  using FolderSource = std::function<SystemResult<std::filesystem::path>()>;

  // The per-user application data folder, already joined with the application identifier.
  FolderSource app_data_folder;
  // The user's home folder.
  FolderSource home_folder;
  // The folder holding the shipped resources (the plugin bundle and its manifest).
  FolderSource resource_folder;
  // Hands a URI to the application registered for its scheme; returns without waiting for it.
  std::function<SystemResult<void>(const std::string& uri)> open_uri;
  // Shows a folder in the file manager.
  std::function<SystemResult<void>(const std::filesystem::path& folder)> open_folder;
  std::function<SystemTime()> now;
};

// The real folders, opener and clock of this machine.
AppEnv production_app_env();

// The folders as command errors: "app_data_unavailable" and "home_dir_unavailable", each
// with the system's error text after the fixed message.
Result<std::filesystem::path> resolve_app_data_folder(const AppEnv& env);
Result<std::filesystem::path> resolve_home_folder(const AppEnv& env);

}  // namespace kovrix::app
