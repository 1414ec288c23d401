// What the WebKitGTK view may navigate to: only the app's own origin. A user's link click that asks
// for a new window (target `_blank`, or Ctrl/Shift held) with the primary button and without Alt or
// Meta, to an http, https, mailto or tel URL, goes to the system's handler instead; the page
// stays where it is. Everything else that would leave the origin is ignored.
#pragma once

#include <webkit2/webkit2.h>

namespace kovrix::shell {

void guard_navigation(WebKitWebView* view);

}  // namespace kovrix::shell
