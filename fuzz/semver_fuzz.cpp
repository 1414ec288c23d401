// SemVer on arbitrary text: what parses reads back from its own text, and two versions (the
// input split at its first newline) compare consistently, equal only when their texts are.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const auto a = kovrix::parse_semver(input.substr(0, split));
  if (a) {
    const auto again = kovrix::parse_semver(a->to_string());
    if (!again || again->to_string() != a->to_string() || kovrix::compare_semver(*a, *again) != 0) {
      std::abort();
    }
  }
  if (split == std::string_view::npos) return 0;
  const auto b = kovrix::parse_semver(input.substr(split + 1));
  if (!a || !b) return 0;
  const auto ab = kovrix::compare_semver(*a, *b);
  const auto ba = kovrix::compare_semver(*b, *a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (a->to_string() == b->to_string())) std::abort();
  return 0;
}
