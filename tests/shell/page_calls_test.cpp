/*
 * Checks how page_calls turns a name and JSON arguments into a BridgeCall, or into an error text,
 * from the command registry and the shell's facilities together. Resolving only prepares a call;
 * its work happens in run().
 */
#include "shell/page_calls.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/facilities.hpp"

namespace kovrix::shell {
namespace {

struct Consent {
  bool modified = false;
};

// Built anew on each call, as both ShellFacilities and page_calls take a registry.
app::CommandRegistry registry() {
  return app::CommandRegistry({
      {"status", app::CommandThread::ui, [](const app::AppEnv&) -> Result<Json> { return "ui"; }},
      {"update", app::CommandThread::background,
       std::vector<app::Flag<Consent>>{{"allowModified", &Consent::modified}},
       [](const app::AppEnv&, const Consent& consent) -> Result<Json> {
         return Json{{"modified", consent.modified}};
       }},
  });
}

FacilityCall facility(app::CommandThread thread, std::string answer) {
  // The answer is captured by value, so the call can still run after the facility that made it is
  // gone.
  return [thread, answer](const Json&) -> std::expected<BridgeCall, std::string> {
    return BridgeCall{thread, [answer]() -> Result<Json> { return answer; }};
  };
}

TEST(PageCallsTest, CommandsKeepTheirThreadAndArgumentsFacilitiesTheirOwn) {
  ShellFacilities facilities(registry());
  facilities.add("restart", facility(app::CommandThread::ui, "restarted"));
  auto resolve = page_calls(std::move(facilities), registry(), app::AppEnv{});

  auto status = resolve("status", Json::object());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->thread, app::CommandThread::ui);
  EXPECT_EQ(status->run(), Json("ui"));

  auto update = resolve("update", Json{{"allowModified", true}});
  ASSERT_TRUE(update);
  EXPECT_EQ(update->thread, app::CommandThread::background);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(update->run(), (Json{{"modified", true}}));

  auto restart = resolve("restart", Json::object());
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->run(), Json("restarted"));

  // A wrongly typed flag fails at resolve, so the command body never runs.
  auto refused = resolve("update", Json{{"allowModified", "yes"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), R"(the argument "allowModified" of "update" must be a boolean)");
  EXPECT_EQ(resolve("other", Json::object()).error(), R"(unknown command "other")");
}

TEST(PageCallsDeathTest, AFacilityCannotTakeATakenName) {
  // The statement runs in a child process that must die with this text on stderr, so the name
  // clash stops the program at add rather than returning an error.
  EXPECT_DEATH(
      {
        ShellFacilities facilities(registry());
        facilities.add("update", facility(app::CommandThread::ui, ""));
      },
      "shell facility update is a command's name");
  // The two registrations differ in thread, yet the name alone makes them clash.
  EXPECT_DEATH(
      {
        ShellFacilities facilities(registry());
        facilities.add("restart", facility(app::CommandThread::ui, ""));
        facilities.add("restart", facility(app::CommandThread::background, ""));
      },
      "shell facility restart is registered twice");
}

}  // namespace
}  // namespace kovrix::shell
