#include "shell/link_policy.hpp"

#include <gtest/gtest.h>

namespace kovrix::shell {
namespace {

// Only the four schemes go to the system, in any letter case; a look-alike or a text without a
// proper scheme does not.
TEST(LinkPolicyTest, OnlyTheFourSchemesGoToTheSystem) {
  const struct {
    const char* uri;
    bool external;
  } cases[] = {
      {"https://kovrix.app/privacy", true},
      {"HTTP://kovrix.app/", true},
      {"mailto:help@kovrix.app", true},
      {"tel:+100", true},
      {"kovrix://app/index.html", false},
      {"https-evil://x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {" https://kovrix.app/", false},
      {"1https://x", false},
      {"://x", false},
      {"https", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_external_scheme(c.uri), c.external) << c.uri;
}

}  // namespace
}  // namespace kovrix::shell
