// The opener's link handler, as far as it is the same on every engine: which links it hands to
// the system (those of an http, https, mailto or tel URL) and how. Each engine decides from its
// own events whether a navigation is such a link click; every other navigation that would leave
// the app's origin is refused.
#pragma once

#include <string_view>

namespace kovrix::shell {

// The URI's scheme (RFC 3986, any letter case) is one the link handler passes on.
bool has_external_scheme(std::string_view uri);

// Hands `uri` to the system's handler. The click has no one to answer, so a desktop without a
// handler is worth a line on the standard error, nothing more.
void open_external_link(std::string_view uri);

}  // namespace kovrix::shell
