// The command bridge as every engine has it: the page sends {name, args} as JSON text and gets
// exactly one answer back. A payload resolves the page's promise; a command's InstallerError
// rejects it with the error's JSON text (the page's invoke() turns that back into {code, message,
// details}); a refused call rejects it with a plain one-line reason. Refusals are decided on the
// UI thread before any command starts; UI-thread commands run there, one at a time, inside the
// engine's message callback; background commands run on a small worker pool, and their answers
// travel back through the engine's UI queue, since no web engine may be touched from a worker.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/registry.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace kovrix::shell {

struct BridgeCall {
  app::CommandThread thread = app::CommandThread::ui;
  std::function<Result<Json>()> run;
};

// Turns a page call into something runnable, or refuses it with a reason. A refusal runs
// nothing.
using CallResolver =
    std::function<std::expected<BridgeCall, std::string>(std::string_view name, const Json& args)>;

struct BridgeAnswer {
  enum class Kind { resolved, rejected, refused };
  Kind kind = Kind::refused;
  // The call's name; empty when the message was too malformed to have one.
  std::string name;
  // resolved: the payload as compact JSON; rejected: the InstallerError as compact JSON;
  // refused: the reason.
  std::string text;
};

// Runs `task` on the engine's UI thread, after what is already queued there, from any thread.
// After the event loop has ended it may simply drop the task.
using PostToUi = std::function<void(std::function<void()> task)>;
using Reply = std::function<void(const BridgeAnswer& answer)>;

class BridgeDispatcher {
 public:
  BridgeDispatcher(CallResolver resolve, PostToUi post);
  // Running background calls are not waited for: closing the window ends the process, and
  // every change a command makes on disk is journalled. Their answers are never delivered.
  ~BridgeDispatcher();
  BridgeDispatcher(const BridgeDispatcher&) = delete;
  BridgeDispatcher& operator=(const BridgeDispatcher&) = delete;

  // UI thread. `message` is the page's call as JSON text; `reply` runs once, on the UI thread:
  // before this returns for a refusal or a UI-thread command, later for a background one.
  void dispatch(std::string_view message, Reply reply);

 private:
  struct Workers;
  CallResolver resolve_;
  PostToUi post_;
  std::shared_ptr<Workers> workers_;
};

}  // namespace kovrix::shell
