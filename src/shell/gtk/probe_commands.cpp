#include "shell/gtk/probe_commands.hpp"

#ifdef KOVRIX_TEST_HOOKS

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <glib.h>

namespace kovrix::shell {
namespace {

// Long enough never to fire in a working build; it only turns a deadlock into an answer.
constexpr auto kGateLimit = std::chrono::seconds(60);

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default()) != 0;
}

// The probes' own failures: a gate that was never opened, and the one refusal probe_fail makes.
// Its text names the probe that waited.
constexpr ErrorRow kProbeTimeout{"probe_timeout", ""};
constexpr ErrorRow kProbeFailed{"probe_failed", "Проверочный отказ: "};

// The meeting point of probe_ui_gate and probe_background_gate: the UI command waits until the
// background command has run to its end, which only a worker thread can do while the main
// thread is held.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool ui_waiting = false;
  bool background_done = false;
};

struct EchoArgs {
  bool flag = false;
};

Result<Json> gate_timeout(const char* who) {
  return kProbeTimeout.fail(std::string(who) + " waited in vain");
}

}  // namespace

std::vector<app::Command> probe_commands() {
  auto gate = std::make_shared<Gate>();
  return {
      {"probe_echo", app::CommandThread::ui,
       std::vector<app::Flag<EchoArgs>>{{"flag", &EchoArgs::flag}},
       [](const app::AppEnv&, const EchoArgs& args) -> Result<Json> {
         return Json{{"flag", args.flag},
                     {"text", "Проверка \"связи\" ✓"},
                     {"onMainThread", on_main_thread()}};
       }},
      {"probe_fail", app::CommandThread::ui,
       [](const app::AppEnv&) -> Result<Json> {
         InstallerError error = kProbeFailed("a/b.txt");
         error.details = {"a/b.txt", "c d/e.md"};
         return std::unexpected(error);
       }},
      {"probe_ui_gate", app::CommandThread::ui,
       [gate](const app::AppEnv&) -> Result<Json> {
         std::unique_lock lock(gate->mutex);
         gate->ui_waiting = true;
         gate->changed.notify_all();
         if (!gate->changed.wait_for(lock, kGateLimit, [&] { return gate->background_done; })) {
           return gate_timeout("probe_ui_gate");
         }
         return Json{{"sawBackgroundDone", true}, {"onMainThread", on_main_thread()}};
       }},
      {"probe_background_gate", app::CommandThread::background,
       [gate](const app::AppEnv&) -> Result<Json> {
         std::unique_lock lock(gate->mutex);
         if (!gate->changed.wait_for(lock, kGateLimit, [&] { return gate->ui_waiting; })) {
           return gate_timeout("probe_background_gate");
         }
         gate->background_done = true;
         gate->changed.notify_all();
         return Json{{"sawUiWaiting", true}, {"onMainThread", on_main_thread()}};
       }},
  };
}

}  // namespace kovrix::shell

#endif
