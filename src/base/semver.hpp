// Semantic Versioning 2.0.0: parsing, canonical text and ordering.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovrix {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after '-'
  std::vector<std::string> build;  // dot-separated identifiers after '+'

  std::string to_string() const;
};

// Strict SemVer 2.0.0 (no leading 'v', no leading zeros in numeric parts); nullopt if invalid.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence of SemVer 2.0.0, then build metadata as a final tie-break (identifier by
// identifier like pre-release, a version without build metadata first), so that two
// versions compare equal only when their texts are equal.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace kovrix
