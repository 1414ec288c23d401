// The page's own origin on WebView2: a host under .localhost, which never reaches a network, whose
// every request the shell answers itself from the compiled-in files (shell/app_assets.hpp) with
// the page's Content-Security-Policy.
#pragma once

#include <string_view>

#include <windows.h>

#include "WebView2.h"

namespace kovrix::shell {

inline constexpr const wchar_t* kStartPage = L"https://app.kovrix.localhost/index.html";
inline constexpr const wchar_t* kAppRequestFilter = L"https://app.kovrix.localhost/*";

// True only for URIs of exactly the app's origin (https, the host, the default port, no user
// info).
bool is_app_origin(std::string_view uri);

// Answers one WebResourceRequested event: a file of the page with its type, an unknown path
// 404, any other origin 403.
HRESULT serve_app_request(ICoreWebView2Environment* environment,
                          ICoreWebView2WebResourceRequestedEventArgs* args);

}  // namespace kovrix::shell
