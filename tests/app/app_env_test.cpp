/*
 * Tests how an AppEnv resolves its folders. The first test swaps in small lambdas as folder
 * sources and pins the error codes, messages and values that come out. The second takes the
 * production sources and points the user's folders into a temporary directory through environment
 * variables.
 */
#include "app/app_env.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "support/paths.hpp"
#include "support/scoped_env.hpp"

namespace kovrix::app {
namespace {

// Captures the text by value, because the source is called after this function has returned.
AppEnv::FolderSource failing(std::string text) {
  return [text] { return SystemResult<std::filesystem::path>(std::unexpected(text)); };
}

AppEnv::FolderSource fixed(std::filesystem::path path) {
  return [path] { return SystemResult<std::filesystem::path>(path); };
}

TEST(AppEnvTest, FolderFailuresBecomeCommandErrors) {
  AppEnv env;
  env.app_data_folder = failing("HOME is unset");
  env.home_folder = failing("no entry");
  EXPECT_EQ(resolve_app_data_folder(env).error(),
            make_error("app_data_unavailable",
                       "Не удалось определить каталог данных приложения: HOME is unset"));
  EXPECT_EQ(resolve_home_folder(env).error(),
            make_error("home_dir_unavailable", "Не удалось определить домашнюю папку: no entry"));

  env.app_data_folder = fixed("/data/app");
  env.home_folder = fixed("/home/ann");
  EXPECT_EQ(resolve_app_data_folder(env).value(), "/data/app");
  EXPECT_EQ(resolve_home_folder(env).value(), "/home/ann");
}

TEST(AppEnvTest, ProductionFoldersComeFromThisMachine) {
  test::TempDir temp;
  // Holding the overrides here keeps them in force until the test ends, not just for one turn of
  // the loop.
  std::vector<std::unique_ptr<test::ScopedEnv>> folders;
  for (const auto& [name, value] :
       test::user_folders_env(temp.path() / "home", temp.path() / "data"))
    folders.push_back(std::make_unique<test::ScopedEnv>(name, value));
  AppEnv env = production_app_env();

  // The application's id is appended to the data folder, while the home folder comes back as it
  // is.
  EXPECT_EQ(env.app_data_folder().value(), temp.path() / "data" / config::kApplicationId);
  EXPECT_EQ(env.home_folder().value(), temp.path() / "home");
  // The test binary sits in bin/ of the build tree, beside the installer itself.
  EXPECT_TRUE(std::filesystem::equivalent(env.resource_folder().value(), test::share_dir()));
  // Only their presence is checked; none of the three is called.
  EXPECT_TRUE(env.open_uri);
  EXPECT_TRUE(env.open_folder);
  EXPECT_TRUE(env.now);
}

}  // namespace
}  // namespace kovrix::app
