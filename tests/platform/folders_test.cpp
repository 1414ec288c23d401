/*
 * Checks how the home, application data and resource folders are found. On Windows the first two
 * come from the user's profile, elsewhere from HOME and XDG_DATA_HOME with the password database
 * behind them. ScopedEnv sets or unsets a variable for one block, so the functions under test must
 * read the environment anew at each call and not keep an earlier answer.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>

#include "base/encoding.hpp"
#include "support/paths.hpp"
#include "support/scoped_env.hpp"

namespace kovrix::platform {
namespace {

namespace stdfs = std::filesystem;

using test::ScopedEnv;

// The last component of the data folder. The expected paths in the table below spell it out, so
// the two must be changed together.
constexpr std::string_view kId = "app.kovrix.codex-plugin-installer";

#ifdef _WIN32
// The known folders of the profile, or in test builds the private ones a test hands its child.
TEST(KnownFoldersTest, ProfileAndRoamingDataElseTheTestFolders) {
  {
    ScopedEnv profile("KOVRIX_TEST_PROFILE", std::nullopt);
    ScopedEnv appdata("KOVRIX_TEST_APPDATA", std::nullopt);
    const auto home = home_folder();
    ASSERT_TRUE(home.has_value()) << home.error().text;
    EXPECT_TRUE(home->is_absolute());
    EXPECT_TRUE(stdfs::is_directory(*home));
    const auto data = app_data_folder(kId);
    ASSERT_TRUE(data.has_value()) << data.error().text;
    EXPECT_EQ(path_text(data->filename()), kId);
    // Only the parent must exist already; whether the application's own folder is there is not
    // asked.
    EXPECT_TRUE(stdfs::is_directory(data->parent_path()));
    EXPECT_NE(data->parent_path(), *home);
  }
#ifdef KOVRIX_TEST_HOOKS
  test::TempDir tmp;
  // Names outside ASCII show that the text of the variable becomes a path without loss. Neither
  // folder is created, so both must be accepted unseen.
  const stdfs::path profile = tmp.path() / "Пользователь";
  const stdfs::path roaming = tmp.path() / "Данные";
  ScopedEnv profile_env("KOVRIX_TEST_PROFILE", path_text(profile));
  ScopedEnv appdata_env("KOVRIX_TEST_APPDATA", path_text(roaming));
  EXPECT_EQ(home_folder().value(), profile);
  EXPECT_EQ(app_data_folder(kId).value(), roaming / kId);
#endif
}
#else
TEST(AppDataFolderTest, AbsoluteDataHomeElseTheHomeDefault) {
  struct Case {
    std::optional<std::string> data_home;
    std::string expected;
  };
  // Only an absolute value is used. A relative, an empty and an unset one all lead to .local/share
  // below HOME.
  const Case cases[] = {
      {"/xdg/data", "/xdg/data/app.kovrix.codex-plugin-installer"},
      {"relative/data", "/home/ann/.local/share/app.kovrix.codex-plugin-installer"},
      {"", "/home/ann/.local/share/app.kovrix.codex-plugin-installer"},
      {std::nullopt, "/home/ann/.local/share/app.kovrix.codex-plugin-installer"},
  };
  ScopedEnv home("HOME", "/home/ann");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_home.value_or("<unset>"));
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    EXPECT_EQ(app_data_folder(kId).value(), c.expected);
  }
}

TEST(HomeFolderTest, FallsBackToThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(home_folder().value(), "/home/ann");
  }
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // An empty HOME counts as unset. With XDG_DATA_HOME unset too, the data folder must follow from
  // the same password entry.
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(home_folder().value(), entry->pw_dir);
    EXPECT_EQ(app_data_folder(kId).value(), stdfs::path(entry->pw_dir) / ".local/share" / kId);
  }
}

TEST(HomeFolderTest, RefusesARelativeHomeAndEverythingDerivedFromIt) {
  // The shell expands "~", not the system, so "~/ann" is an ordinary relative path here and is
  // refused like the others.
  for (const char* value : {"relhome", "./relhome", "~/ann"}) {
    SCOPED_TRACE(value);
    ScopedEnv home("HOME", value);
    ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
    auto folder = home_folder();
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().text,
              std::string("the home folder \"") + value + "\" (HOME) is not an absolute path");
    // The data folder has only HOME to go by, so it must fail with the very same text.
    EXPECT_EQ(app_data_folder(kId).error().text, folder.error().text);
  }
}

#endif

TEST(ResourceFolderTest, IsTheShareFolderBesideTheExecutablesFolder) {
  // The test executables sit in the build tree's bin folder, like the installer itself.
  auto folder = resource_folder("kovrix-codex-plugin-installer");
  ASSERT_TRUE(folder.has_value());
  // equivalent() compares the folders themselves, so two spellings of one path match; the folder
  // has to exist.
  EXPECT_TRUE(stdfs::equivalent(*folder, test::share_dir()));
}

}  // namespace
}  // namespace kovrix::platform
