// The Win32 shell around its web engine, under wine: the real windowed executable (test-hooks
// build) runs against the recording stand-in engine, which plays the page from a script and
// records what the shell answered. One session plays everything the page does in one run of the
// window (a run costs seconds under wine); each test below checks its part of the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "config.hpp"
#include "support/paths.hpp"

namespace kovrix::test {
namespace {

namespace fs = std::filesystem;

std::string expected_policy() {
  std::string maker = config::kOriginOverride;
  if (maker.empty()) maker = std::string("https://") + config::kHost;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; connect-src 'self' " +
         maker;
}

std::string expected_type(const fs::path& file) {
  static const std::map<std::string, std::string> types{{".html", "text/html"},
                                                        {".js", "text/javascript"},
                                                        {".css", "text/css"},
                                                        {".svg", "image/svg+xml"},
                                                        {".woff2", "font/woff2"}};
  auto found = types.find(file.extension().string());
  return found != types.end() ? found->second : "application/octet-stream";
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every file of the page as compiled in: the whole ui/ folder, at its path below the origin.
std::vector<std::string> page_files() {
  std::vector<std::string> files;
  const fs::path root = source_dir() / "ui";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.push_back("/" + fs::relative(entry.path(), root).generic_string());
    }
  }
  std::ranges::sort(files);
  return files;
}

std::string header(const Json& response, const std::string& name) {
  std::string value;
  int count = 0;
  for (const auto& pair : response.value("headers", Json::array())) {
    std::string each = pair[0].get<std::string>();
    std::ranges::transform(each, each.begin(), ::tolower);
    if (each == name) {
      value = pair[1].get<std::string>();
      ++count;
    }
  }
  return count == 1 ? value : "<" + std::to_string(count) + " headers " + name + ">";
}

// A command's error or payload, as opposed to the bridge's refusal (a plain reason).
bool is_command_answer(const Json& answer) {
  if (answer.contains("ok")) return true;
  if (!answer.contains("error") || !answer["error"].is_string()) return false;
  auto error = parse_json(answer["error"].get<std::string>());
  return error && error->is_object() && error->contains("code");
}

// One run of the window against the stand-in engine.
struct ShellRun {
  int exit_code = -1;
  std::string err;
  std::vector<Json> record;
  std::vector<std::string> opened;
  fs::path folder;

  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> found;
    for (const auto& line : record) {
      if (line["event"] == name) found.push_back(line);
    }
    return found;
  }
  // The first `event` line that follows the line of step `step`.
  Json after_step(const std::string& step, const std::string& event) const {
    bool seen = false;
    for (const auto& line : record) {
      if (line["event"] == "step") {
        if (seen) break;
        seen = line["step"] == step;
      } else if (seen && line["event"] == event) {
        return line;
      }
    }
    return nullptr;
  }
  size_t position(const std::string& event) const {
    for (size_t i = 0; i < record.size(); ++i) {
      if (record[i]["event"] == event) return i;
    }
    return record.size();
  }
  std::string body(const Json& response) const {
    return response["body"].is_string() ? read_bytes(folder / response["body"].get<std::string>())
                                        : std::string();
  }
  // What the shell posted to the page, by the id of the call it answers.
  std::map<long, std::vector<Json>> answers() const {
    std::map<long, std::vector<Json>> by_id;
    for (const auto& line : events("post")) {
      if (!line.contains("json")) continue;
      auto message = parse_json(line["json"].get<std::string>());
      if (message && message->is_object() && message->contains("id")) {
        by_id[(*message)["id"].get<long>()].push_back(*message);
      }
    }
    return by_id;
  }
};

ShellRun run_shell(const TempDir& tmp, const std::vector<std::string>& script,
                   const std::map<std::string, std::string>& extra_env = {}) {
  ShellRun run;
  run.folder = tmp.path();
  const fs::path home = tmp.path() / "home";
  const fs::path data = tmp.path() / "data";
  const fs::path local = tmp.path() / "local";
  for (const auto& folder : {home, data, local}) fs::create_directories(folder);
  std::string text;
  for (const auto& step : script) text += step + "\n";
  write_text(tmp.path() / "script", text);
  auto env = user_folders_env(home, data);
  env["KOVRIX_TEST_LOCALAPPDATA"] = local.string();
  env["KOVRIX_TEST_WEBVIEW2_LOADER"] = (bin_dir() / "kovrix-webview2-standin.dll").string();
  env["KOVRIX_TEST_OPENER_RECORD"] = (tmp.path() / "opened").string();
  env["KOVRIX_STANDIN_SCRIPT"] = (tmp.path() / "script").string();
  env["KOVRIX_STANDIN_RECORD"] = (tmp.path() / "record").string();
  env["KOVRIX_STANDIN_DEADLINE_MS"] = "90000";
  env.insert(extra_env.begin(), extra_env.end());
  ProcessResult result = run_process({installer_exe().string()}, env);
  run.exit_code = result.exit_code;
  run.err = result.err;
  std::istringstream lines(read_bytes(tmp.path() / "record"));
  for (std::string line; std::getline(lines, line);) {
    auto parsed = parse_json(line);
    if (parsed) run.record.push_back(*parsed);
  }
  std::istringstream opened(read_bytes(tmp.path() / "opened"));
  for (std::string line; std::getline(opened, line);) run.opened.push_back(line);
  return run;
}

// The thirteen commands, each with the arguments it takes, called with ids 1 to 13 in an order
// in which each can succeed on a fresh machine (the openings need prepared targets).
const std::vector<std::pair<std::string, std::string>> kCommands{
    {"get_status", "{}"},
    {"get_claude_status", "{}"},
    {"prepare_plugin", R"({"allowModified":false,"allowDowngrade":false})"},
    {"prepare_claude_folder", R"({"allowModified":false,"allowDowngrade":false})"},
    {"open_in_codex", "{}"},
    {"open_in_claude", "{}"},
    {"open_logs", "{}"},
    {"sync_bundle_after_update", "{}"},
    {"check_plugin_content_update", "{}"},
    {"retry_plugin_content_update", "{}"},
    {"install_plugin_content_update", R"({"allowModified":false})"},
    {"remove_prepared_files", "{}"},
    {"remove_claude_folder", "{}"},
};

long id_of(const std::string& command) {
  auto found = std::ranges::find(kCommands, command, &std::pair<std::string, std::string>::first);
  return found - kCommands.begin() + 1;
}

// Calls the bridge must refuse before any command runs, by id.
const std::map<long, std::string> kRefused{
    {20, R"({"id":20,"name":"no_such_command","args":{}})"},
    {21, R"({"id":21,"name":"prepare_plugin","args":{"allowModified":false}})"},
    {22,
     R"({"id":22,"name":"prepare_plugin","args":{"allowModified":"yes","allowDowngrade":false}})"},
    {23, R"({"id":23,"name":"get_status","args":[]})"},
    {24, R"({"id":24,"args":{}})"},
};

constexpr const char* kConfirmYes =
    "Удалить только неизменённые файлы, подготовленные этим приложением?";
constexpr const char* kConfirmNo =
    "Изменённые файлы будут сохранены в резервную копию. Продолжить?";

// Loads of other origins, one per kind of load the page could make.
const std::vector<std::string> kForeignLoads{
    "https://example.com/main.js",  "https://example.com/styles.css",
    "https://example.com/mark.svg", "https://example.com/font.woff2",
    "https://example.com/api/data", "http://app.kovrix.localhost/js/main.js",
};

class PageSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir;
    std::vector<std::string> script{"wait-page"};
    for (const auto& file : page_files()) script.push_back("request {origin}" + file);
    script.push_back("request {origin}/no-such-file.js");
    for (const auto& uri : kForeignLoads) script.push_back("request " + uri);
    long id = 0;
    for (const auto& [name, args] : kCommands) {
      script.push_back("message {\"id\":" + std::to_string(++id) + ",\"name\":\"" + name +
                       "\",\"args\":" + args + "}");
    }
    for (const auto& [id, message] : kRefused) script.push_back("message " + message);
    // Calls in flight together: two background ones, then one answered at once.
    script.push_back(R"(send {"id":40,"name":"check_plugin_content_update","args":{}})");
    script.push_back(R"(send {"id":41,"name":"retry_plugin_content_update","args":{}})");
    script.push_back(R"(message {"id":42,"name":"no_such_command","args":{}})");
    // Messages that are no call at all leave nothing to answer and break nothing.
    script.push_back(R"(send "hello")");
    script.push_back("send [1,2,3]");
    script.push_back("send null");
    // A frame of another origin cannot reach the commands.
    script.push_back(R"(send-from https://example.com/ {"id":30,"name":"open_logs","args":{}})");
    script.push_back("wait 1000");
    script.push_back(std::string("confirm ok ") + kConfirmYes);
    script.push_back(std::string("confirm cancel ") + kConfirmNo);
    script.push_back("new-window https://kovrix.app/privacy");
    script.push_back("new-window mailto:support@kovrix.app");
    script.push_back("new-window file:///C:/Windows/win.ini");
    script.push_back("navigate https://example.com/");
    script.push_back("navigate file:///C:/Windows/win.ini");
    script.push_back("navigate {origin}/index.html");
    script.push_back("frame-navigate https://example.com/");
    script.push_back("frame-navigate {origin}/index.html");
    script.push_back("close");
    run_ = new ShellRun(run_shell(*tmp_, script));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete tmp_;
  }
  const ShellRun& run() { return *run_; }

  static TempDir* tmp_;
  static ShellRun* run_;
};
TempDir* PageSessionTest::tmp_ = nullptr;
ShellRun* PageSessionTest::run_ = nullptr;

TEST_F(PageSessionTest, RunsThroughTheScriptAndEndsWhenTheWindowCloses) {
  EXPECT_EQ(run().exit_code, 0) << run().err;
  EXPECT_LT(run().position("script-done"), run().record.size()) << "the script did not finish";
  for (const char* fault : {"wrong-thread", "timeout", "deadline", "no-controller", "unknown-step",
                            "dev-tools-opened", "host-object"}) {
    EXPECT_TRUE(run().events(fault).empty()) << fault << ": " << run().events(fault)[0];
  }
  // The view goes before the window: the controller is closed first.
  EXPECT_EQ(run().events("controller-closed").size(), 1u);
}

TEST_F(PageSessionTest, LoadsThePageFromItsOwnOriginWithTheEngineSetUpFirst) {
  auto navigations = run().events("navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0]["uri"], "https://app.kovrix.localhost/index.html");
  auto loaded = run().events("loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded[0]["success"].get<bool>());
  // Every setting and the resource filter are in place before the page is asked for.
  const size_t navigate = run().position("navigate");
  std::map<std::string, bool> settings;
  for (size_t i = 0; i < run().record.size(); ++i) {
    const Json& line = run().record[i];
    if (line["event"] != "setting") continue;
    EXPECT_LT(i, navigate) << line;
    settings[line["name"].get<std::string>()] = line["value"].get<bool>();
  }
  EXPECT_LT(run().position("filter"), navigate);
  const std::map<std::string, bool> expected{
      {"AreDevToolsEnabled", false},
      {"AreDefaultContextMenusEnabled", false},
      {"AreBrowserAcceleratorKeysEnabled", false},
      {"AreDefaultScriptDialogsEnabled", false},
      {"IsStatusBarEnabled", false},
      {"IsZoomControlEnabled", false},
      {"AreHostObjectsAllowed", false},
      {"IsScriptEnabled", true},
      {"IsWebMessageEnabled", true},
  };
  for (const auto& [name, value] : expected) {
    ASSERT_TRUE(settings.contains(name)) << name << " is left at the engine's default";
    EXPECT_EQ(settings[name], value) << name;
  }
  // An in-private profile, and the view covering the window's whole client area.
  auto controllers = run().events("controller");
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_EQ(controllers[0]["parent_title"], "Kovrix Plugin Dunvo");
  EXPECT_EQ(controllers[0].value("in_private", false), true);
  auto bounds = run().events("bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["bounds"], bounds.back()["parent_client"]);
  EXPECT_EQ(bounds.back()["bounds"], Json::array({0, 0, 820, 720}));
}

TEST_F(PageSessionTest, ServesEveryPageFileWithItsTypeAndThePolicy) {
  const std::string policy = expected_policy();
  for (const auto& file : page_files()) {
    SCOPED_TRACE(file);
    Json response = run().after_step("request {origin}" + file, "request");
    ASSERT_TRUE(response.is_object());
    ASSERT_TRUE(response["intercepted"].get<bool>()) << "left to the network";
    EXPECT_EQ(response["status"], 200);
    EXPECT_EQ(header(response, "content-type"), expected_type(file));
    EXPECT_EQ(header(response, "content-security-policy"), policy);
    EXPECT_EQ(header(response, "x-content-type-options"), "nosniff");
    EXPECT_TRUE(run().body(response) == read_bytes(source_dir() / "ui" / file.substr(1)))
        << "the body differs from the file (" << response["size"] << " bytes)";
  }
  Json missing = run().after_step("request {origin}/no-such-file.js", "request");
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(header(missing, "content-security-policy"), policy);
}

TEST_F(PageSessionTest, NothingOfAnotherOriginLoads) {
  for (const auto& uri : kForeignLoads) {
    SCOPED_TRACE(uri);
    Json line = run().after_step("request " + uri, "request");
    ASSERT_TRUE(line.is_object());
    // Refused by the engine under the page's policy, or answered with a refusal by the shell;
    // never fetched.
    const bool blocked = line.contains("blocked_by_policy");
    const bool refused = line.value("intercepted", false) && line.value("status", 0) >= 400;
    EXPECT_TRUE(blocked || refused) << line;
  }
}

TEST_F(PageSessionTest, EveryCommandIsDispatchedAndAnsweredOnce) {
  auto answers = run().answers();
  long id = 0;
  for (const auto& [name, args] : kCommands) {
    SCOPED_TRACE(name);
    ASSERT_EQ(answers[++id].size(), 1u);
    const Json& answer = answers[id][0];
    // Failing is fine where the machine has no update to offer; a failure is then the command's
    // InstallerError, never the bridge's refusal.
    ASSERT_TRUE(is_command_answer(answer)) << answer;
    if (!answer.contains("ok")) {
      EXPECT_TRUE(name.find("content_update") != std::string::npos) << answer;
    }
  }
  // The payloads are the commands' own: the statuses of a fresh machine, then prepared ones.
  EXPECT_EQ(answers[id_of("get_status")][0]["ok"]["phase"], "not_prepared");
  EXPECT_EQ(answers[id_of("get_claude_status")][0]["ok"]["status"]["phase"], "not_prepared");
  for (const char* prepare : {"prepare_plugin", "prepare_claude_folder"}) {
    EXPECT_EQ(answers[id_of(prepare)][0]["ok"]["status"]["canOpenCodex"], true) << prepare;
  }
  // The three openings went to the opener, each with what the command answered.
  for (const char* opening : {"open_in_codex", "open_in_claude", "open_logs"}) {
    SCOPED_TRACE(opening);
    const Json& answer = answers[id_of(opening)][0];
    ASSERT_TRUE(answer["ok"].is_string()) << answer;
    EXPECT_NE(std::ranges::find(run().opened, answer["ok"].get<std::string>()), run().opened.end());
  }
}

TEST_F(PageSessionTest, AnswersOfOverlappingCallsCarryTheirOwnIds) {
  auto answers = run().answers();
  for (long id : {40, 41, 42}) ASSERT_EQ(answers[id].size(), 1u) << id;
  EXPECT_TRUE(is_command_answer(answers[40][0])) << answers[40][0];
  EXPECT_TRUE(is_command_answer(answers[41][0])) << answers[41][0];
  EXPECT_FALSE(is_command_answer(answers[42][0])) << answers[42][0];
  // Nothing but answers to calls was posted: every post carries an id the page sent.
  for (const auto& [id, posts] : answers) {
    EXPECT_TRUE(id <= 13 || (id >= 20 && id <= 24) || (id >= 40 && id <= 42)) << id;
  }
}

TEST_F(PageSessionTest, RefusesCallsThatNameNoCommandOrMisstateTheArguments) {
  auto answers = run().answers();
  for (const auto& [id, message] : kRefused) {
    SCOPED_TRACE(message);
    ASSERT_EQ(answers[id].size(), 1u);
    const Json& answer = answers[id][0];
    // A refusal is a plain reason, not a command's error.
    ASSERT_TRUE(answer.contains("error") && answer["error"].is_string()) << answer;
    EXPECT_FALSE(is_command_answer(answer)) << answer;
  }
  // The message of another origin's frame ran nothing and got no answer.
  EXPECT_TRUE(answers[30].empty());
  const auto& logs = answers[id_of("open_logs")];
  ASSERT_TRUE(logs.size() == 1 && logs[0]["ok"].is_string());
  EXPECT_EQ(std::ranges::count(run().opened, logs[0]["ok"].get<std::string>()), 1);
}

TEST_F(PageSessionTest, ConfirmationIsAskedInTheWindowsOwnDialog) {
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Продолжить" : "Отмена");
    const std::string question = yes ? kConfirmYes : kConfirmNo;
    Json dialog =
        run().after_step(std::string("confirm ") + (yes ? "ok " : "cancel ") + question, "dialog");
    ASSERT_TRUE(dialog.is_object());
    EXPECT_FALSE(dialog["engine_dialog"].get<bool>());
    const Json& user = dialog["user"];
    ASSERT_TRUE(user["shown"].get<bool>()) << "no dialog titled Kovrix Plugin Dunvo";
    EXPECT_TRUE(user["owner_is_main"].get<bool>());
    std::set<std::string> buttons(user["buttons"].begin(), user["buttons"].end());
    EXPECT_EQ(buttons, (std::set<std::string>{"Отмена", "Продолжить"}));
    EXPECT_NE(std::ranges::find(user["texts"], Json(question)), user["texts"].end()) << user;
    EXPECT_EQ(dialog["accepted"].get<bool>(), yes);
  }
}

TEST_F(PageSessionTest, LinksForANewWindowGoToTheOpenerAndTheViewStaysOnThePage) {
  for (const char* uri :
       {"https://kovrix.app/privacy", "mailto:support@kovrix.app", "file:///C:/Windows/win.ini"}) {
    SCOPED_TRACE(uri);
    Json line = run().after_step(std::string("new-window ") + uri, "new-window");
    ASSERT_TRUE(line.is_object());
    EXPECT_TRUE(line["handled"].get<bool>()) << "the engine would open a window of its own";
    EXPECT_FALSE(line["new_view"].get<bool>());
  }
  // Only the link handler's schemes reach the opener.
  EXPECT_NE(std::ranges::find(run().opened, "https://kovrix.app/privacy"), run().opened.end());
  EXPECT_NE(std::ranges::find(run().opened, "mailto:support@kovrix.app"), run().opened.end());
  EXPECT_EQ(std::ranges::find(run().opened, "file:///C:/Windows/win.ini"), run().opened.end());
  for (const char* uri : {"https://example.com/", "file:///C:/Windows/win.ini"}) {
    SCOPED_TRACE(uri);
    Json line = run().after_step(std::string("navigate ") + uri, "navigation-starting");
    ASSERT_TRUE(line.is_object());
    EXPECT_TRUE(line["cancelled"].get<bool>());
  }
  EXPECT_TRUE(run()
                  .after_step("frame-navigate https://example.com/",
                              "frame-navigation-starting")["cancelled"]
                  .get<bool>());
  // The app's own page stays reachable, in the view and in its frames.
  EXPECT_FALSE(run()
                   .after_step("navigate {origin}/index.html", "navigation-starting")["cancelled"]
                   .get<bool>());
  EXPECT_FALSE(run()
                   .after_step("frame-navigate {origin}/index.html",
                               "frame-navigation-starting")["cancelled"]
                   .get<bool>());
}

bool empty_folder(const fs::path& folder) {
  return fs::is_directory(folder) && fs::is_empty(folder);
}

// Without a runtime, or with one too old for the page, the window says so over itself and
// offers the download page; the engine is never started and nothing is written.
TEST(RuntimeCheckTest, AMissingOrOldRuntimeIsNamedAndNothingIsWritten) {
  struct Case {
    const char* installed;
    const char* press;
    bool opens_download_page;
  };
  for (const Case& c :
       {Case{"none", "Закрыть", false}, Case{"109.0.1518.78", "Открыть страницу загрузки", true}}) {
    SCOPED_TRACE(c.installed);
    TempDir tmp;
    ShellRun run = run_shell(tmp, {std::string("press ") + c.press},
                             {{"KOVRIX_STANDIN_RUNTIME_VERSION", c.installed}});
    EXPECT_NE(run.exit_code, 0);
    auto pressed = run.events("pressed");
    ASSERT_EQ(pressed.size(), 1u);
    const Json& user = pressed[0]["user"];
    ASSERT_TRUE(user["shown"].get<bool>()) << "no dialog titled Kovrix Plugin Dunvo";
    EXPECT_TRUE(user["owner_is_main"].get<bool>());
    EXPECT_EQ(user["pressed"], c.press);
    const bool names_runtime = std::ranges::any_of(user["texts"], [](const Json& text) {
      return text.get<std::string>().find("WebView2") != std::string::npos;
    });
    EXPECT_TRUE(names_runtime) << user;
    EXPECT_TRUE(run.events("environment").empty()) << "the engine was started";
    if (c.opens_download_page) {
      ASSERT_EQ(run.opened.size(), 1u);
      EXPECT_TRUE(run.opened[0].starts_with("https://")) << run.opened[0];
    } else {
      EXPECT_TRUE(run.opened.empty());
    }
    for (const char* folder : {"home", "data", "local"}) {
      EXPECT_TRUE(empty_folder(tmp.path() / folder)) << folder << " was written to";
    }
  }
}

}  // namespace
}  // namespace kovrix::test
