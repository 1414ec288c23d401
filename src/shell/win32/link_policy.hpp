// What the WebView2 view may navigate to: only the app's own origin, in the page and in its
// frames. A request for a new window that the user started (a click on a link with target
// `_blank`, or with Ctrl or Shift held) to an http, https, mailto or tel URL goes to the system's
// handler; no new window ever opens, and everything else that would leave the origin is
// cancelled.
#pragma once

#include <windows.h>

#include "WebView2.h"

namespace kovrix::shell {

HRESULT guard_navigation(ICoreWebView2* view);

}  // namespace kovrix::shell
