/*
 * Ties the command layer's environment to the real platform and turns failed folder lookups into
 * command errors. A folder request runs through a stored lambda to the platform call, and its
 * failure is cut down to text before an error row gives it a code.
 */
#include "app/app_env.hpp"

#include <chrono>

#include "app/app_errors.hpp"
#include "config.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"

namespace kovrix::app {
namespace {

// Keeps just the text of a platform error, since SystemResult carries a plain string.
SystemResult<std::filesystem::path> system_text(platform::SysResult<std::filesystem::path> folder) {
  if (!folder) return std::unexpected(std::move(folder.error().text));
  return std::move(*folder);
}

// Calls the source once; the caller's row decides the code, so both folders share this path.
Result<std::filesystem::path> resolve_folder(const AppEnv::FolderSource& source,
                                             const ErrorRow& unavailable) {
  auto folder = source();
  if (!folder) return unavailable.fail(folder.error());
  return std::move(*folder);
}

}  // namespace

// Building this queries nothing: each lambda reaches the platform when it is called.
AppEnv production_app_env() {
  return AppEnv{
      .app_data_folder =
          [] { return system_text(platform::app_data_folder(config::kApplicationId)); },
      .home_folder = [] { return system_text(platform::home_folder()); },
      .resource_folder =
          [] { return system_text(platform::resource_folder(config::kShareFolderName)); },
      .open_uri = [](const std::string& uri) { return platform::open_uri(uri); },
      .open_folder =
          [](const std::filesystem::path& folder) { return platform::open_folder(folder); },
      .now = [] { return SystemTime(std::chrono::system_clock::now()); },
  };
}

Result<std::filesystem::path> resolve_app_data_folder(const AppEnv& env) {
  return resolve_folder(env.app_data_folder, kAppDataUnavailable);
}

Result<std::filesystem::path> resolve_home_folder(const AppEnv& env) {
  return resolve_folder(env.home_folder, kHomeUnavailable);
}

}  // namespace kovrix::app
