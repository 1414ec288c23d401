// The command bridge on WebView2: the page posts {id, name, args} as a web message and gets
// {id, ok: payload} or {id, error: text} back as a web message (ui/js/bridge.js pairs them by
// id). Only messages from the app's own origin are answered. What the answers mean is
// shell/bridge.hpp's.
#pragma once

#include <string_view>

#include <windows.h>

#include "WebView2.h"
#include "shell/bridge.hpp"

namespace kovrix::shell {

class WebMessageBridge {
 public:
  // `post` must run its tasks on the thread the view lives on.
  WebMessageBridge(CallResolver resolve, PostToUi post);

  // UI thread: listens to the view's web messages until the process ends. The view's
  // interfaces are used on the UI thread alone: a worker's answer is posted there first.
  HRESULT attach(ICoreWebView2* view);

 private:
  BridgeDispatcher dispatcher_;
};

// Posts a JSON text to the page; UI thread.
void post_json(ICoreWebView2* view, std::string_view json);

}  // namespace kovrix::shell
