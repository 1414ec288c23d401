/*
 * Runs is_app_origin over a table of URIs, each paired with the answer expected for it.
 */
#include "shell/gtk/app_origin.hpp"

#include <gtest/gtest.h>

namespace kovrix::shell {
namespace {

// Only the app's own origin may be navigated to and served; look-alikes must not pass.
TEST(AppOriginTest, AcceptsOnlyTheExactOrigin) {
  struct Case {
    const char* uri;
    bool same;
  };
  const Case cases[] = {
      {"kovrix://app/index.html", true},
      {"kovrix://app/js/bridge.js?v=1#top", true},
      {"kovrix://app", true},
      {"kovrix://app:8080/index.html", false},
      {"kovrix://user@app/index.html", false},
      {"kovrix://app.example/index.html", false},
      {"kovrix://application/index.html", false},
      {"kovrix:///index.html", false},
      {"https://app/index.html", false},
      {"https://kovrix.app/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"", false},
      {"not a uri", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_origin(c.uri), c.same) << c.uri;
  }
}

}  // namespace
}  // namespace kovrix::shell
