// The page's own origin: the compiled-in page files served through a custom URI scheme, each
// response carrying the page's Content-Security-Policy.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace kovrix::shell {

inline constexpr const char* kAppScheme = "kovrix";
inline constexpr const char* kAppOrigin = "kovrix://app";
inline constexpr const char* kStartPage = "kovrix://app/index.html";

// The policy every page response carries; connect-src also names the maker's HTTPS origin.
std::string content_security_policy();

// True only for URIs of exactly the app's origin (scheme, host, no port or user info).
bool is_app_origin(std::string_view uri);

// Serves the page files to every view of `context`, registers the scheme as secure and
// same-origin fetchable. Call once, before the first view loads.
void register_app_scheme(WebKitWebContext* context);

}  // namespace kovrix::shell
