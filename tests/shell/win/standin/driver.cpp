// The page and its user, played from a script: one action per line, each started when the one
// before has finished (or has waited its time). The script names the app's origin as {origin}:
// the origin of the shell's first navigation.
//   wait-page                    until the shell's first page has loaded
//   press <label>                the user presses <label> on the product's dialog box
//   request <uri>                the page loads <uri> (type of load from its extension)
//   message <json>               the page posts <json> and waits for the shell to answer it
//   send <json>                  the page posts <json> and does not wait
//   send-from <uri> <json>       a frame showing <uri> posts <json>
//   navigate <uri>               the page starts a navigation of its own view
//   frame-navigate <uri>         a frame of the page starts a navigation
//   new-window <uri>             the user opens a link in a new window
//   confirm ok|cancel <text>     the page asks confirm(<text>); the user presses the native
//                                dialog's "Продолжить" or "Отмена"
//   close                        the user closes the main window
//   wait <ms>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine.hpp"
#include "record.hpp"
#include "ui_queue.hpp"

namespace kovrix::standin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const wchar_t* kDialogTitle = L"Kovrix Plugin Dunvo";
constexpr auto kPageLoadLimit = std::chrono::seconds(20);
constexpr auto kAnswerLimit = std::chrono::seconds(30);
constexpr auto kDialogLimit = std::chrono::seconds(15);
constexpr DWORD kDefaultDeadlineMs = 120000;

Controller* controller = nullptr;

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::string& uri) {
  auto ends = [&](const char* suffix) { return uri.ends_with(suffix); };
  if (ends(".html") || ends("/")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  if (ends(".js")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (ends(".css")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (ends(".svg") || ends(".png")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
  if (ends(".woff2")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
}

std::string window_text(HWND window) {
  wchar_t text[1024] = L"";
  GetWindowTextW(window, text, 1024);
  return utf8(text);
}

std::string without_mnemonic(std::string text) {
  std::erase(text, '&');
  return text;
}

// The user at the native dialog: waits for a dialog box with the product's title, notes what it
// shows, and presses the button labelled `press`.
class DialogUser {
 public:
  // `report`: records what it saw as the line "pressed" before it presses, since pressing may
  // end the process.
  DialogUser(std::string press, bool report) : press_(std::move(press)), report_(report) {
    thread_ = std::thread([this] {
      run();
      done_ = true;
    });
  }
  bool done() const { return done_; }
  ~DialogUser() {
    if (thread_.joinable()) thread_.join();
  }
  Json seen() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void run() {
    // The box exists before its controls do: look until the button to press is there.
    const auto until = Clock::now() + kDialogLimit;
    HWND dialog = nullptr;
    HWND target = nullptr;
    while (target == nullptr && Clock::now() < until) {
      dialog = FindWindowW(L"#32770", kDialogTitle);
      if (dialog != nullptr && IsWindowVisible(dialog)) target = look_at(dialog);
      if (target == nullptr) std::this_thread::sleep_for(milliseconds(50));
    }
    if (dialog == nullptr) seen_ = {{"shown", false}};
    if (report_) record({{"event", "pressed"}, {"user", seen_}});
    if (target != nullptr) {
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(target), BN_CLICKED),
                   reinterpret_cast<LPARAM>(target));
    } else if (dialog != nullptr) {
      PostMessageW(dialog, WM_CLOSE, 0, 0);  // leave no box behind to block the next step
    }
  }

  // Notes what `dialog` shows; answers its button labelled `press_`, if it has one.
  HWND look_at(HWND dialog) {
    Json texts = Json::array();
    Json buttons = Json::array();
    HWND target = nullptr;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t type[64] = L"";
      GetClassNameW(child, type, 64);
      const std::string text = without_mnemonic(window_text(child));
      if (text.empty()) continue;
      if (_wcsicmp(type, L"Button") == 0) {
        buttons.push_back(text);
        if (text == press_) target = child;
      } else {
        texts.push_back(text);
      }
    }
    // Over the main window: owned by the product's titled window that is no dialog itself.
    HWND owner = GetWindow(dialog, GW_OWNER);
    wchar_t owner_type[64] = L"";
    GetClassNameW(owner, owner_type, 64);
    seen_ = {{"shown", true},
             {"owner_is_main", owner != nullptr && window_text(owner) == utf8(kDialogTitle) &&
                                   _wcsicmp(owner_type, L"#32770") != 0},
             {"texts", texts},
             {"buttons", buttons},
             {"pressed", target != nullptr ? Json(press_) : Json(nullptr)}};
    return target;
  }

  std::string press_;
  bool report_;
  Json seen_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

class Driver {
 public:
  explicit Driver(std::vector<std::string> steps) : steps_(std::move(steps)) {}

  void tick() {
    if (in_step_) return;  // a modal loop inside a step dispatches ticks too
    if (until_) {
      if (!until_() && Clock::now() < until_limit_) return;
      if (!until_()) record({{"event", "timeout"}, {"step", steps_[next_ - 1]}});
      until_ = nullptr;
    }
    if (next_ == steps_.size()) return;
    in_step_ = true;
    run(steps_[next_++]);
    in_step_ = false;
    // Before the last step's effect: closing the window ends the process.
    if (next_ == steps_.size()) record({{"event", "script-done"}});
  }

 private:
  void wait_for(std::function<bool()> done, Clock::duration limit) {
    until_ = std::move(done);
    until_limit_ = Clock::now() + limit;
  }

  std::string expand(std::string text) const {
    const std::string origin = controller ? utf8(controller->view().app_origin().c_str()) : "";
    for (size_t at; (at = text.find("{origin}")) != std::string::npos;) {
      text.replace(at, 8, origin);
    }
    return text;
  }

  void run(const std::string& step) {
    const size_t space = step.find(' ');
    const std::string action = step.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : expand(step.substr(space + 1));
    record({{"event", "step"}, {"step", step}});
    auto finished = std::make_shared<bool>(false);
    auto until_finished = [finished] { return *finished; };
    // What the user does outside the page.
    if (action == "wait-page") {
      wait_for([] { return controller != nullptr && controller->view().page_loaded(); },
               kPageLoadLimit);
      return;
    }
    if (action == "press") {
      auto user = std::make_shared<DialogUser>(rest, true);
      wait_for([user] { return user->done(); }, kAnswerLimit);
      return;
    }
    if (action == "wait") {
      const auto until = Clock::now() + milliseconds(std::stoi(rest));
      wait_for([until] { return Clock::now() >= until; }, milliseconds(std::stoi(rest) + 1000));
      return;
    }
    if (controller == nullptr) {
      record({{"event", "no-controller"}});
      return;
    }
    WebView& view = controller->view();
    if (action == "request") {
      view.fetch(utf16(rest), context_of(rest), [finished](Json) { *finished = true; });
      wait_for(until_finished, kAnswerLimit);
    } else if (action == "message" || action == "send") {
      const int before = view.answers();
      view.page_message(utf16(rest));
      if (action == "message") {
        wait_for([&view, before] { return view.answers() > before; }, kAnswerLimit);
      }
    } else if (action == "send-from") {
      const size_t gap = rest.find(' ');
      view.page_message(utf16(rest.substr(gap + 1)), utf16(rest.substr(0, gap)));
    } else if (action == "navigate") {
      view.page_navigation(utf16(rest));
    } else if (action == "frame-navigate") {
      view.page_frame_navigation(utf16(rest));
    } else if (action == "new-window") {
      view.page_new_window(utf16(rest), [finished](Json line) {
        record(line);
        *finished = true;
      });
      wait_for(until_finished, kAnswerLimit);
    } else if (action == "confirm") {
      const size_t gap = rest.find(' ');
      const bool ok = rest.substr(0, gap) == "ok";
      const std::string message = gap == std::string::npos ? "" : rest.substr(gap + 1);
      auto user = std::make_shared<DialogUser>(ok ? "Продолжить" : "Отмена", false);
      view.page_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, utf16(message),
                       [finished, user](Json line) {
                         line["user"] = user->seen();
                         record(line);
                         *finished = true;
                       });
      wait_for(until_finished, kAnswerLimit);
    } else if (action == "close") {
      PostMessageW(GetAncestor(controller->parent(), GA_ROOT), WM_CLOSE, 0, 0);
    } else {
      record({{"event", "unknown-step"}, {"step", step}});
    }
  }

  std::vector<std::string> steps_;
  size_t next_ = 0;
  bool in_step_ = false;
  std::function<bool()> until_;
  Clock::time_point until_limit_;
};

std::vector<std::string> read_script() {
  std::vector<std::string> steps;
  const wchar_t* path = _wgetenv(L"KOVRIX_STANDIN_SCRIPT");
  if (path == nullptr) return steps;
  std::ifstream file{std::filesystem::path(path)};
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() != '#') steps.push_back(line);
  }
  return steps;
}

void arm_deadline() {
  const wchar_t* given = _wgetenv(L"KOVRIX_STANDIN_DEADLINE_MS");
  const DWORD limit = given != nullptr ? static_cast<DWORD>(_wtoi(given)) : kDefaultDeadlineMs;
  std::thread([limit] {
    Sleep(limit);
    record({{"event", "deadline"}});
    TerminateProcess(GetCurrentProcess(), 99);
  }).detach();
}

}  // namespace

void set_controller(Controller* created) {
  created->AddRef();  // lives as long as the process: the page does
  controller = created;
}

void start_driver() {
  static bool started = false;
  if (started) return;
  started = true;
  arm_deadline();
  auto driver = std::make_shared<Driver>(read_script());
  every_tick([driver] { driver->tick(); });
}

}  // namespace kovrix::standin
