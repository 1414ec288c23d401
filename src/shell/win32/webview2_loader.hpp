// Where the Win32 shell gets its web engine, and everything it asks of that engine.
//
// The loader: WebView2Loader.dll beside the executable. Test-hooks builds only: when the
// environment variable KOVRIX_TEST_WEBVIEW2_LOADER names a DLL, that DLL is loaded instead (a
// stand-in engine; the one seam where the shell obtains its environment). From either DLL, by
// GetProcAddress, with the SDK's own signatures:
//   GetAvailableCoreWebView2BrowserVersionString(nullptr, &version)   version: CoTaskMemFree
//   CreateCoreWebView2EnvironmentWithOptions(nullptr, user_data_folder, nullptr, handler)
// Nothing else of the DLL is used.
//
// SDK interfaces and methods the shell calls, all on its UI thread (a completion handler or event
// handler may be invoked before the call that registered it returns, or later from the UI
// thread's message loop; both work). Strings the engine hands out are freed with CoTaskMemFree.
//   ICoreWebView2Environment: CreateCoreWebView2Controller, CreateWebResourceResponse;
//     QueryInterface for ICoreWebView2Environment10 (optional: without it there is no in-private
//     profile): CreateCoreWebView2ControllerOptions, CreateCoreWebView2ControllerWithOptions
//   ICoreWebView2ControllerOptions: put_IsInPrivateModeEnabled(TRUE)
//   ICoreWebView2Controller: get_CoreWebView2, put_Bounds, MoveFocus, Close
//   ICoreWebView2: get_Settings, AddWebResourceRequestedFilter, add_WebResourceRequested,
//     add_NavigationStarting, add_FrameNavigationStarting, add_NewWindowRequested,
//     add_WebMessageReceived, add_ScriptDialogOpening, add_ProcessFailed, Navigate,
//     PostWebMessageAsJson
//   ICoreWebView2Settings: put_IsScriptEnabled(TRUE), put_IsWebMessageEnabled(TRUE),
//     put_AreDefaultScriptDialogsEnabled(FALSE), put_AreDevToolsEnabled(FALSE),
//     put_AreDefaultContextMenusEnabled(FALSE), put_IsStatusBarEnabled(FALSE),
//     put_IsZoomControlEnabled(FALSE), put_AreHostObjectsAllowed(FALSE);
//     QueryInterface for ICoreWebView2Settings3 (required):
//     put_AreBrowserAcceleratorKeysEnabled(FALSE)
//   ICoreWebView2WebResourceRequestedEventArgs: get_Request, put_Response
//   ICoreWebView2WebResourceRequest: get_Uri
//   ICoreWebView2NavigationStartingEventArgs: get_Uri, put_Cancel
//   ICoreWebView2NewWindowRequestedEventArgs: get_Uri, get_IsUserInitiated, put_Handled
//   ICoreWebView2WebMessageReceivedEventArgs: get_Source, get_WebMessageAsJson
//   ICoreWebView2ScriptDialogOpeningEventArgs: get_Kind, get_Message, GetDeferral, Accept
//   ICoreWebView2Deferral: Complete
//   ICoreWebView2ProcessFailedEventArgs: get_ProcessFailedKind
// The shell implements the completion handlers of the environment and the controller and the
// event handlers of those seven events (FrameNavigationStarting shares NavigationStarting's).
//
// What travels over it:
//   - the page: https://app.kovrix.localhost/index.html; the filter is
//     "https://app.kovrix.localhost/*" for every resource context. A response carries the headers
//     "Content-Type", "Content-Security-Policy" and "X-Content-Type-Options: nosniff", CRLF-joined;
//     a request for another origin answers 403, an unknown path 404.
//   - page -> shell (web message, JSON): {"id": <number>, "name": <text>, "args": <object>},
//     accepted only from the page's origin. shell -> page (PostWebMessageAsJson): {"id": <same>,
//     "ok": <payload>} or {"id": <same>, "error": <text>}, the text an InstallerError's JSON or a
//     refusal's reason; updater progress as {"event": "kovrix-updater", "detail": <object>}.
//   - the page's confirm(): a task dialog owned by the main window, titled "Kovrix Plugin Dunvo",
//     the question as its text, buttons "Отмена" (the default) and "Продолжить"; Accept() only on
//     "Продолжить". An alert() shows "Продолжить" alone; a prompt() is never accepted.
//   - the main window: class "KovrixPluginDunvoWindow", title "Kovrix Plugin Dunvo"; closing it
//     ends the process (Controller::Close first).
//   - the user data folder handed to the environment: <local application data>\<application
//     id>\WebView2 (%LOCALAPPDATA%, or KOVRIX_TEST_LOCALAPPDATA in test-hooks builds); the shell
//     creates nothing itself, and nothing at all before the runtime was found usable.
#pragma once

#include <expected>
#include <string>

#include <windows.h>

#include "WebView2.h"

namespace kovrix::shell {

struct WebView2Loader {
  decltype(&::CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
  decltype(&::GetAvailableCoreWebView2BrowserVersionString) browser_version = nullptr;
};

// Loads the engine's loader DLL once; on failure the system's text, naming the DLL.
std::expected<WebView2Loader, std::string> load_webview2();

}  // namespace kovrix::shell
