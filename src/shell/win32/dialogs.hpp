// The shell's own native dialogs over the window: the page's questions, the missing web engine,
// and a start-up that failed. Each is titled "Kovrix Plugin Dunvo" and worded in Russian.
#pragma once

#include <string_view>

#include <windows.h>

#include "WebView2.h"
#include "shell/bridge.hpp"

namespace kovrix::shell {

// Where the runtime is offered, through the opener.
inline constexpr const char* kRuntimeDownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The page's confirm() and alert() as the shell's task dialog (the engine's own carries the
// page's address as title and buttons in the system's language). The question's default button
// is "Отмена": a page asks before something it cannot undo. The dialog runs from `post`, after
// the engine's event has returned; a prompt() is never accepted, the page asks none.
HRESULT answer_script_dialogs(ICoreWebView2* view, HWND owner, PostToUi post);

// No usable WebView2 runtime: says so and offers its download page. Answers when closed.
void show_runtime_missing(HWND owner);

// Start-up stopped for `reason` (English, as on the standard error).
void show_start_failure(HWND owner, std::string_view reason);

}  // namespace kovrix::shell
