// Canonical reason phrases of HTTP status codes (the IANA registry), for error messages: the
// HTTP library reports only the number.
#pragma once

#include <optional>
#include <string_view>

namespace kovrix::content {

std::optional<std::string_view> http_reason_phrase(long status);

}  // namespace kovrix::content
