/*
 * Runs version texts through parse_semver(), to_string() and compare_semver(). Accepted texts must
 * be written back unchanged, refused ones give nullopt, and a table in ascending order is compared
 * pair by pair.
 */
#include <gtest/gtest.h>

#include "base/semver.hpp"

namespace kovrix {
namespace {

// Falls back to a default SemVer after recording the failure, so the test can go on without
// opening an empty optional.
SemVer version(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVerTest, ParsesEveryPartAndWritesTheSameText) {
  const auto v = version("1.22.333-rc.1.x-y+build.007.sha-5");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 333u);
  EXPECT_EQ(v.pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  // Build metadata keeps its leading zeros, while a numeric pre-release part may not have any:
  // 1.2.3-01 is refused below.
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007", "sha-5"}));
  for (const char* text : {"0.0.0", "1.5.0", "2.3.0+7", "1.0.0-0A.is.legal", "1.0.0--",
                           "1.0.0-alpha+001", "18446744073709551615.0.0", "1.0.0+-.--"}) {
    EXPECT_EQ(version(text).to_string(), text);
  }
}

TEST(SemVerTest, RefusesAnythingOutsideTheGrammar) {
  for (const char* text : {
           "",           "1",
           "1.2",        "1.2.3.4",
           "v1.2.3",     "01.2.3",
           "1.02.3",     "1.2.03",
           "1.2.3-",     "1.2.3+",
           "1.2.3-01",   "1.2.3-a..b",
           "1.2.3+a..b", "1.2.3-a_b",
           "1.2.3+a+b",  " 1.2.3",
           "1.2.3 ",     "1.2.-3",
           "-1.2.3",     "1.2.3-é",
           "a.b.c",      "18446744073709551616.0.0",
           "1..3",
       }) {
    EXPECT_EQ(parse_semver(text), std::nullopt) << text;
  }
}

TEST(SemVerTest, OrdersByPrecedenceThenBuildMetadata) {
  // Each strictly below the next.
  const char* ascending[] = {
      "1.0.0-0",      "1.0.0-2",       "1.0.0-10",         "1.0.0-99999999999999999999",
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0-rc.1+b",
      "1.0.0",        "1.0.0+01",      "1.0.0+1",          "1.0.0+2",
      "1.0.0+10",     "1.0.0+10.a",    "1.0.0+A",          "1.0.0+a",
      "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0-rc.1",
      "2.0.0",        "10.0.0",
  };
  const std::size_t count = std::size(ascending);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < count; ++j) {
      // Comparing the indexes gives the expected answer, so every pair is tried both ways round
      // and each version against itself. Numeric parts order by value, which puts 2 before 10 and
      // needs care with 99999999999999999999, too large for 64 bits.
      EXPECT_EQ(compare_semver(version(ascending[i]), version(ascending[j])), i <=> j)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

}  // namespace
}  // namespace kovrix
