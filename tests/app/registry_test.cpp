/*
 * Checks how CommandRegistry turns a command name and JSON arguments into a handler call. A call
 * passes two gates: dispatch first accepts or refuses it by name and arguments, and only an
 * accepted call runs its handler, whose own result is then nested inside the outer one. Most tests
 * use a Recorder, whose handlers count their runs, so a refusal can be told from a command that
 * ran and failed. The last test leaves the Recorder aside and compares the real command table with
 * a written list.
 */
#include "app/registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kovrix::app {
namespace {

Json parse(std::string_view text) {
  return parse_json(text).value();
}

// Plain booleans that the registry fills through the member pointers given in the flags.
struct Consent {
  bool modified = false;
  bool downgrade = false;
};

// A registry of three commands that record every run.
struct Recorder {
  int runs = 0;
  // Empty until "prepare" runs, so a test can tell "never ran" from "ran with both flags false".
  std::optional<Consent> last;

  // The handlers capture this, so the Recorder must stay in place and outlive the registry made
  // here and the calls it accepts.
  CommandRegistry registry() {
    // The order of the flags is the order arguments() reports. It does not bind the caller, whose
    // keys are looked up by name.
    const std::vector<Flag<Consent>> flags = {{"allowModified", &Consent::modified},
                                              {"allowDowngrade", &Consent::downgrade}};
    return CommandRegistry({
        {"status", CommandThread::ui,
         [this](const AppEnv&) -> Result<Json> {
           ++runs;
           return Json{{"phase", "not_prepared"}};
         }},
        {"prepare", CommandThread::ui, flags,
         [this](const AppEnv&, const Consent& consent) -> Result<Json> {
           ++runs;
           last = consent;
           return "done";
         }},
        {"broken", CommandThread::background,
         [this](const AppEnv&) -> Result<Json> {
           ++runs;
           return fail("unsafe_target", "Цель небезопасна");
         }},
        {"throwing", CommandThread::ui,
         [this](const AppEnv&) -> Result<Json> {
           ++runs;
           throw std::bad_alloc();
         }},
    });
  }
};

TEST(RegistryTest, AcceptedCallRunsWithItsBooleans) {
  Recorder recorder;
  auto registry = recorder.registry();
  AppEnv env;

  // The answer has two layers: has_value() on the outer one means the call was accepted, and the
  // inner Result is what the handler returned.
  auto status = registry.dispatch(env, "status", Json::object());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->value(), parse(R"({"phase":"not_prepared"})"));
  EXPECT_EQ(registry.find("prepare")->arguments(),
            (std::vector<std::string>{"allowModified", "allowDowngrade"}));

  // Each key fills its own member, whatever the order in the call; keys a command does not
  // take are ignored.
  for (const auto& [args, modified, downgrade] :
       {std::tuple{R"({"allowDowngrade":true,"allowModified":false,"extra":7})", false, true},
        std::tuple{R"({"allowModified":true,"allowDowngrade":false})", true, false}}) {
    // Cleared on each pass so that the consent of the previous call cannot satisfy the checks of
    // this one.
    recorder.last.reset();
    auto prepare = registry.dispatch(env, "prepare", parse(args));
    ASSERT_TRUE(prepare.has_value()) << args;
    EXPECT_EQ(prepare->value(), Json("done"));
    ASSERT_TRUE(recorder.last) << args;
    EXPECT_EQ(recorder.last->modified, modified) << args;
    EXPECT_EQ(recorder.last->downgrade, downgrade) << args;
  }
  // One "status" run plus two "prepare" runs.
  EXPECT_EQ(recorder.runs, 3);
}

TEST(RegistryTest, CommandErrorIsAnAnswerNotARefusal) {
  Recorder recorder;
  auto registry = recorder.registry();
  auto answer = registry.dispatch(AppEnv{}, "broken", Json::object());
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error(), make_error("unsafe_target", "Цель небезопасна"));
  EXPECT_EQ(recorder.runs, 1);
}

// An exception out of a handler (a read that could not allocate) is the call's answer; the
// process goes on.
TEST(RegistryTest, AnExceptionIsAnAnswerNotACrash) {
  Recorder recorder;
  auto registry = recorder.registry();
  auto answer = registry.dispatch(AppEnv{}, "throwing", Json::object());
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  // The thrown std::bad_alloc arrives as an ordinary error in the inner layer, with a fixed prefix
  // followed by the exception's own text.
  EXPECT_EQ(answer->error().code, "io_error");
  EXPECT_EQ(answer->error().message, "Ошибка работы с файлами: std::bad_alloc");
  EXPECT_EQ(recorder.runs, 1);
}

TEST(RegistryTest, RefusedCallsRunNothing) {
  struct Case {
    std::string name;
    std::string args;
    std::string reason;
  };
  // Names match by exact case, and a line end in a name is escaped in the reason, so the reason
  // stays on one line. In the last row "allowmodified" counts as an unknown key and is ignored,
  // which leaves "allowModified" missing even though two keys were given.
  const std::vector<Case> cases = {
      {"get_everything", "{}", R"(unknown command "get_everything")"},
      {"Status", "{}", R"(unknown command "Status")"},
      {"status\nx", "{}", R"(unknown command "status\nx")"},
      {"", "{}", R"(unknown command "")"},
      {"status", "[]", R"(the arguments of "status" must be a JSON object)"},
      {"status", "null", R"(the arguments of "status" must be a JSON object)"},
      {"prepare", R"({"allowModified":true})",
       R"("prepare" requires the argument "allowDowngrade")"},
      {"prepare", R"({"allowmodified":true,"allowDowngrade":true})",
       R"("prepare" requires the argument "allowModified")"},
  };
  for (const auto& c : cases) {
    // A new Recorder for each case keeps its count at zero unless this very call ran something.
    Recorder recorder;
    auto answer = recorder.registry().dispatch(AppEnv{}, c.name, parse(c.args));
    ASSERT_FALSE(answer.has_value()) << c.name << " " << c.args;
    EXPECT_EQ(answer.error().reason, c.reason);
    EXPECT_EQ(recorder.runs, 0);
  }
  // Nothing is converted to a boolean. The value 1, for instance, gives
  // {"allowModified":1,"allowDowngrade":false}, which is refused although the key is present, with
  // a reason that differs from the one for a missing key.
  for (std::string value : {"1", "0", R"("true")", "null", "{}", "[true]"}) {
    Recorder recorder;
    auto args = parse(R"({"allowModified":)" + value + R"(,"allowDowngrade":false})");
    auto answer = recorder.registry().dispatch(AppEnv{}, "prepare", args);
    ASSERT_FALSE(answer.has_value()) << value;
    EXPECT_EQ(answer.error().reason,
              R"(the argument "allowModified" of "prepare" must be a boolean)");
    EXPECT_EQ(recorder.runs, 0);
  }
}

TEST(RegistryTest, AcceptChecksWithoutRunning) {
  Recorder recorder;
  auto registry = recorder.registry();
  auto call = registry.accept("broken", Json::object());
  ASSERT_TRUE(call.has_value());
  // The thread can be read from an accepted call before it runs, while the count is still zero.
  EXPECT_EQ(call->command->thread(), CommandThread::background);
  EXPECT_EQ(recorder.runs, 0);
  // run gives the handler's Result directly, without the outer layer of dispatch. It is an error
  // here because "broken" fails, yet the run is counted.
  EXPECT_FALSE(call->run(AppEnv{}).has_value());
  EXPECT_EQ(recorder.runs, 1);
}

// The installer's table: every command it holds has the name, arguments and thread below,
// and they come in this order. Commands join the table as they are built.
TEST(RegistryTest, InstallerTableFollowsTheCommandList) {
  struct Row {
    std::string name;
    std::vector<std::string> arguments;
    CommandThread thread;
  };
  const std::vector<std::string> consents = {"allowModified", "allowDowngrade"};
  const std::vector<Row> rows = {
      {"get_status", {}, CommandThread::ui},
      {"prepare_plugin", consents, CommandThread::ui},
      {"check_plugin_content_update", {}, CommandThread::background},
      {"retry_plugin_content_update", {}, CommandThread::background},
      {"install_plugin_content_update", {"allowModified"}, CommandThread::background},
      {"sync_bundle_after_update", {}, CommandThread::ui},
      {"remove_prepared_files", {}, CommandThread::ui},
      {"open_in_codex", {}, CommandThread::ui},
      {"get_claude_status", {}, CommandThread::ui},
      {"prepare_claude_folder", consents, CommandThread::ui},
      {"open_in_claude", {}, CommandThread::ui},
      {"remove_claude_folder", {}, CommandThread::ui},
      {"open_logs", {}, CommandThread::ui},
  };
  auto registry = build_command_registry();
  // Walks the table and the rows together, moving only forward. If the table held get_status and
  // then open_logs, next_row would go from 0 to 1, skip to the last row and match there. Skipped
  // rows are allowed, but a command that is unknown, repeated or too early finds no row ahead and
  // next_row reaches rows.size().
  std::size_t next_row = 0;
  for (const auto& command : registry.commands()) {
    while (next_row < rows.size() && rows[next_row].name != command.name()) ++next_row;
    // Has to stop the test, not just record a failure, because the next lines index rows with
    // next_row.
    ASSERT_LT(next_row, rows.size()) << command.name() << " is unknown or out of order";
    EXPECT_EQ(command.arguments(), rows[next_row].arguments) << command.name();
    EXPECT_EQ(command.thread(), rows[next_row].thread) << command.name();
    ++next_row;
  }
}

}  // namespace
}  // namespace kovrix::app
