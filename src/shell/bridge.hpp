// The command bridge: the page posts {name, args} to the message handler `kovrix` and gets a
// Promise back. A payload resolves it; a command's InstallerError rejects it with the error's
// JSON text (the page's invoke() turns that back into {code, message, details}); a refused call
// rejects it with a plain one-line reason. UI-thread calls run inside the message signal, one at
// a time on the GTK main thread; background calls run on a worker pool and answer through the
// main loop, since neither GTK nor JavaScriptCore may be touched from a worker.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/registry.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace kovrix::shell {

inline constexpr const char* kBridgeHandler = "kovrix";

struct BridgeCall {
  app::CommandThread thread = app::CommandThread::ui;
  std::function<Result<Json>()> run;
};

// Turns a page call into something runnable, or refuses it with a reason. A refusal runs
// nothing; it is decided on the main thread before any command starts.
using CallResolver =
    std::function<std::expected<BridgeCall, std::string>(std::string_view name, const Json& args)>;

class Bridge {
 public:
  Bridge(WebKitUserContentManager* content, CallResolver resolve);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void run_in_background(gpointer task, gpointer);

  WebKitUserContentManager* content_;
  CallResolver resolve_;
  GThreadPool* pool_;
  gulong handler_ = 0;
};

}  // namespace kovrix::shell
