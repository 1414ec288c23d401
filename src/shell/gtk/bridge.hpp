// The command bridge on WebKitGTK: the page posts {name, args} to the message handler `kovrix`
// and gets a Promise back (shell/bridge.hpp says what answers it). A rejection can carry only a
// text, so an InstallerError travels as its JSON text. Background answers hop back through the
// GTK main loop, since neither GTK nor JavaScriptCore may be touched from a worker.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "shell/bridge.hpp"

namespace kovrix::shell {

inline constexpr const char* kBridgeHandler = "kovrix";

// Runs `task` on the GTK main loop. The bridge's answers and the updater's events both go
// through here, the one queue at the one priority, so every event reaches the page before the
// answer of the call that caused it.
void post_to_main_loop(std::function<void()> task);

class Bridge {
 public:
  Bridge(WebKitUserContentManager* content, CallResolver resolve);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  WebKitUserContentManager* content_;
  BridgeDispatcher dispatcher_;
  gulong handler_ = 0;
};

}  // namespace kovrix::shell
