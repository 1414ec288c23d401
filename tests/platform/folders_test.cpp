/*
 * Checks how the home, application data and resource folders are found, with HOME and
 * XDG_DATA_HOME set to chosen values for each case. A ScopedEnv changes one variable for the whole
 * process and puts it back when its block or loop pass ends, so no case sees the values of the one
 * before.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/paths.hpp"

namespace kovrix::platform {
namespace {

namespace stdfs = std::filesystem;

// Sets or unsets a variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string at once, since the setenv or unsetenv below may invalidate the pointer
    // from getenv. A variable that was unset leaves old_ without a value, which differs from one
    // set to empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the literals passed here do.
  const char* name_;
  std::optional<std::string> old_;
};

constexpr std::string_view kId = "app.kovrix.codex-plugin-installer";

TEST(AppDataFolderTest, AbsoluteDataHomeElseTheHomeDefault) {
  struct Case {
    std::optional<std::string> data_home;
    std::string expected;
  };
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
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(home_folder().value(), entry->pw_dir);
    EXPECT_EQ(app_data_folder(kId).value(), stdfs::path(entry->pw_dir) / ".local/share" / kId);
  }
}

TEST(HomeFolderTest, RefusesARelativeHomeAndEverythingDerivedFromIt) {
  // No shell expands these, so "~/ann" is as relative as the other two.
  for (const char* value : {"relhome", "./relhome", "~/ann"}) {
    SCOPED_TRACE(value);
    ScopedEnv home("HOME", value);
    // Unset, so that app_data_folder has to go through HOME and hand on the same error.
    ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
    auto folder = home_folder();
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().text,
              std::string("the home folder \"") + value + "\" (HOME) is not an absolute path");
    EXPECT_EQ(app_data_folder(kId).error().text, folder.error().text);
  }
}

TEST(ResourceFolderTest, IsTheShareFolderBesideTheExecutablesFolder) {
  // The test executables sit in the build tree's bin folder, like the installer itself.
  auto folder = resource_folder("kovrix-codex-plugin-installer");
  ASSERT_TRUE(folder.has_value());
  // Compares the folders on disk, not their spelling, so links or ".." on the way make no
  // difference.
  EXPECT_TRUE(stdfs::equivalent(*folder, test::share_dir()));
}

}  // namespace
}  // namespace kovrix::platform
