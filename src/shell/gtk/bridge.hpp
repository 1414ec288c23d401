// The command bridge on WebKitGTK: the page posts {name, args} to the message handler `kovrix`
// and gets a Promise back (shell/bridge.hpp says what answers it). A rejection can carry only a
// text, so an InstallerError travels as its JSON text. Background answers hop back through the
// GTK main loop, since neither GTK nor JavaScriptCore may be touched from a worker.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/bridge.hpp"

namespace kovrix::shell {

inline constexpr const char* kBridgeHandler = "kovrix";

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
