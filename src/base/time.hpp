// RFC 3339 date-times.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kovrix {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Accepts "T", "t" or a space between date and time, "Z"/"z" or a numeric offset, and any
// number of fraction digits (kept to nanoseconds). nullopt if the text is not RFC 3339.
// Moments outside what nanoseconds since 1970 can hold (about 1678 to 2262) are nullopt.
std::optional<SystemTime> parse_rfc3339(std::string_view text);
// The form alone, for any four-digit year.
bool is_rfc3339(std::string_view text);

// UTC with "+00:00", seconds always, and 0, 3, 6 or 9 fraction digits: the fewest that hold
// the value exactly.
std::string format_rfc3339_utc(SystemTime t);

}  // namespace kovrix
