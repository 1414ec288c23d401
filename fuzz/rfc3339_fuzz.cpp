// RFC 3339 on arbitrary text: a parsed moment is of the accepted form and survives its own UTC
// text unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto moment = kovrix::parse_rfc3339(input);
  if (!moment) return 0;
  if (!kovrix::is_rfc3339(input)) std::abort();
  const auto text = kovrix::format_rfc3339_utc(*moment);
  if (kovrix::parse_rfc3339(text) != moment) std::abort();
  return 0;
}
