// The updater's way to the WebKitGTK page (shell/updater_bridge.hpp): events through the GTK main
// loop into the view's script, and the window's close.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/updater_bridge.hpp"

namespace kovrix::shell {

// The view may go before the last event does: the link forgets it then.
PageLink page_link(WebKitWebView* view);

}  // namespace kovrix::shell
