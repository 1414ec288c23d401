// The URL parser, alone and against a base: a parsed URL's text must parse to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.hpp"

namespace {

void check_round_trip(const kovrix::Url& url) {
  const std::string href = url.href();
  const auto again = kovrix::parse_url(href);
  if (!again || again->href() != href || again->origin() != url.origin()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = kovrix::parse_url(input)) check_round_trip(*url);
  static const auto base = kovrix::parse_url("https://kovrix.app/codex-plugin-content/a/b?q#f");
  if (const auto url = kovrix::parse_url(input, &*base)) check_round_trip(*url);
  return 0;
}
