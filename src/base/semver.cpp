/*
 * Splits version text into three numbers and two identifier lists, orders such versions and writes
 * them back as text. parse_semver cuts the build part off first, then the pre-release, and what
 * remains must be the numeric core. compare_semver stops at the first difference and uses
 * compare_identifiers for both lists. Identifiers stay text, so their numbers may exceed 64 bits,
 * while the core numbers may not.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>

namespace kovrix {
namespace {

bool is_digits(std::string_view s) {
  // The empty check is needed because all_of is true for an empty range.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// "0" or digits without a leading zero.
bool is_numeric_identifier(std::string_view s) {
  return is_digits(s) && (s.size() == 1 || s[0] != '0');
}

std::optional<std::uint64_t> parse_core_number(std::string_view s) {
  if (!is_numeric_identifier(s)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number above 18446744073709551615 sets ec and is refused, not wrapped.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Gives at least one part, and keeps empty ones: "1..2" becomes "1", "", "2". The parts are views
// into `s`.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = s.find(separator, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; pre-release numbers have no leading zero.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> identifiers;
  for (const auto part : split(s, '.')) {
    // An empty `s` arrives as one empty part, so "1.0.0-" and "1.0.0+" are refused here.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return std::nullopt;
    }
    // "01" is refused in a pre-release but kept in build metadata; "01a" passes in both, as it is
    // not all digits.
    if (pre_release && is_digits(part) && !is_numeric_identifier(part)) return std::nullopt;
    identifiers.emplace_back(part);
  }
  return identifiers;
}

// Numbers of any length compare by value (build metadata may carry leading zeros; equal values
// then fall back to the text so that only equal texts compare equal).
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  const auto trim = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const auto ta = trim(a);
  const auto tb = trim(b);
  // Without leading zeros the longer number is the larger one, so "9" is below "10"; at equal
  // length, text order is numeric order.
  if (auto c = ta.size() <=> tb.size(); c != 0) return c;
  if (auto c = ta <=> tb; c != 0) return c;
  // "007" and "7" both trim to "7", and the text then puts "007" first.
  return a <=> b;
}

// Identifier by identifier: numbers below alphanumerics, numbers by value, others in ASCII
// order; a list that is a prefix of the other is lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = is_digits(a[i]);
    const bool nb = is_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numbers(a[i], b[i]);
    } else if (na != nb) {
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i] <=> b[i];
    }
    if (c != 0) return c;
  }
  // All shared positions are equal here, so the length decides: "alpha" is below "alpha.1".
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& identifiers) {
  std::string out;
  for (const auto& identifier : identifiers) {
    // An empty `out` marks the first identifier, which works because parsed identifiers are never
    // empty.
    if (!out.empty()) out += '.';
    out += identifier;
  }
  return out;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + join(pre);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The '+' must be looked for first, since build metadata may hold a '-': "1.0.0+a-b" has no
  // pre-release. A second '+' fails as an identifier character.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first '-' separates; "1.0.0-a-b" has the single identifier "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_core_number(core[0]);
  const auto minor = parse_core_number(core[1]);
  const auto patch = parse_core_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below its release; build metadata ranks above its absence.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Either both lists are empty, which compares equal, or both have identifiers.
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // An empty build list is the shorter one, so "1.0.0" comes before "1.0.0+1".
  return compare_identifiers(a.build, b.build);
}

}  // namespace kovrix
