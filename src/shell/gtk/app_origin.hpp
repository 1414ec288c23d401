// The page's own origin on WebKitGTK: the compiled-in page files (shell/app_assets.hpp) served
// through a custom URI scheme, each response carrying the page's Content-Security-Policy.
#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace kovrix::shell {

inline constexpr const char* kAppScheme = "kovrix";
inline constexpr const char* kAppOrigin = "kovrix://app";
inline constexpr const char* kStartPage = "kovrix://app/index.html";

// True only for URIs of exactly the app's origin (scheme, host, no port or user info).
bool is_app_origin(std::string_view uri);

// Serves the page files to every view of `context`, registers the scheme as secure and
// same-origin fetchable. Call once, before the first view loads.
void register_app_scheme(WebKitWebContext* context);

}  // namespace kovrix::shell
