/*
 * Runs the URL parser against the web-platform-tests data and adds a few cases of its own. The
 * data-driven test filters the shared list down to the schemes the parser handles, resolves each
 * input against its base if it has one, and compares every component with the expected value or
 * expects a refusal. The scheme and IDNA helpers decide what is filtered out. Counters at the end
 * keep the filter from silently emptying the test.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/paths.hpp"

namespace kovrix {
namespace {

// Skips leading control characters and spaces and lower-cases the result: a tab, a space and
// "HTTPS:x" give "https". Returns an empty string when the text has no scheme, which marks a
// relative reference.
std::string scheme_of(const std::string& text) {
  static const std::regex scheme(R"(^[\x00-\x20]*([A-Za-z][A-Za-z0-9+.\-]*):)");
  std::smatch m;
  if (!std::regex_search(text, m, scheme)) return "";
  std::string s = m[1];
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_web(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

// A non-ASCII character, plain or percent-encoded, between "//" and the end of the authority:
// only IDNA maps it.
bool needs_idna_mapping(const std::string& input) {
  const auto start = input.find("//");
  if (start == std::string::npos) return false;
  // Without a delimiter end is npos; the length computed below is then still larger than what is
  // left, and substr cuts it to the rest of the text.
  const auto end = input.find_first_of("/\\?#", start + 2);
  const std::string authority = input.substr(start + 2, end - start - 2);
  // A first hex digit of 8 or more means a byte of 0x80 or above: %C3 matches, %41 does not.
  static const std::regex encoded_non_ascii("%[89a-fA-F][0-9a-fA-F]");
  return std::regex_search(authority, encoded_non_ascii) ||
         std::any_of(authority.begin(), authority.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
}

// Every web-platform-tests case whose input is an http, https, ws, wss or ftp URL, or a
// reference resolved against such a base, except those that need IDNA (non-ASCII or punycode
// hosts): the parser refuses non-ASCII hosts on purpose and does not validate punycode.
TEST(UrlPlatformTest, SpecialNetworkSchemeCasesMatch) {
  std::ifstream in(test::data_dir() / "urltestdata.json");
  const auto cases = nlohmann::json::parse(in);
  int checked = 0;
  int failures_checked = 0;
  int idna_skipped = 0;
  for (const auto& c : cases) {
    // Entries that are not objects are remarks between the cases.
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    const bool has_base = c.contains("base") && !c["base"].is_null();
    const std::string base_text = has_base ? c["base"].get<std::string>() : "";
    const std::string scheme = scheme_of(input);
    if (has_base && !is_web(scheme_of(base_text))) continue;
    if (!is_web(scheme) && !(scheme.empty() && has_base)) continue;
    const bool failure = c.value("failure", false);
    const std::string hostname = c.value("hostname", "");
    // The mapping filter applies to cases expected to succeed. A non-ASCII host that must fail
    // stays in, because the parser refuses it as well.
    if (input.find("xn--") != std::string::npos || hostname.find("xn--") != std::string::npos ||
        (!failure && needs_idna_mapping(input))) {
      ++idna_skipped;
      continue;
    }

    SCOPED_TRACE("input: " + input + "  base: " + base_text);
    std::optional<Url> base;
    if (has_base) {
      base = parse_url(base_text);
      ASSERT_TRUE(base.has_value());
    }
    const auto url = parse_url(input, base ? &*base : nullptr);
    ++checked;
    if (failure) {
      ++failures_checked;
      // The streamed href is evaluated only if the expectation fails, which is exactly when url
      // holds a value.
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "refused";
      continue;
    }
    EXPECT_EQ(url->href(), c["href"]);
    if (c.contains("origin")) {
      EXPECT_EQ(url->origin(), c["origin"]);
    }
    EXPECT_EQ(url->protocol(), c["protocol"]);
    EXPECT_EQ(url->username, c["username"]);
    EXPECT_EQ(url->password, c["password"]);
    EXPECT_EQ(url->host_and_port(), c["host"]);
    EXPECT_EQ(url->host, c["hostname"]);
    EXPECT_EQ(url->port_text(), c["port"]);
    EXPECT_EQ(url->pathname(), c["pathname"]);
    EXPECT_EQ(url->search(), c["search"]);
    EXPECT_EQ(url->hash(), c["hash"]);
  }
  std::cout << checked << " cases checked (" << failures_checked << " failures), " << idna_skipped
            << " IDNA cases skipped\n";
  // Lower bounds, so that a changed data file or a filter that drops too much fails the test
  // instead of passing with little checked.
  EXPECT_GT(checked, 400);
  EXPECT_GT(failures_checked, 150);
}

TEST(UrlTest, QueryAndFragmentKeepTheDifferenceBetweenEmptyAndAbsent) {
  const auto bare = parse_url("https://kovrix.app/a?#");
  ASSERT_TRUE(bare);
  // A bare "?" leaves a query that is present but empty. search() returns "" for it, so href() is
  // what shows the mark was there.
  EXPECT_EQ(bare->query, "");
  EXPECT_EQ(bare->fragment, "");
  EXPECT_EQ(bare->search(), "");
  EXPECT_EQ(bare->href(), "https://kovrix.app/a?#");
  const auto none = parse_url("https://kovrix.app/a");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->query);
  EXPECT_FALSE(none->fragment);
}

TEST(UrlTest, RefusesWhatItDoesNotParse) {
  // The non-ASCII host is split into two literals because the c of "cher" would otherwise be read
  // as part of the hex escape. The punycode host is refused for its port, 99999, which is above
  // 65535.
  for (const char* input : {"file:///etc/passwd", "data:text/plain,x", "mailto:a@b", "https://",
                            "https://b\xC3\xBC"
                            "cher.example/",
                            "https://xn--bcher-kva.example:99999/", "/relative/without/base"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse_url(input));
  }
}

}  // namespace
}  // namespace kovrix
