#include "shell/link_policy.hpp"

#include <array>
#include <cstdio>

#include "platform/opener.hpp"

namespace kovrix::shell {
namespace {

constexpr std::array<std::string_view, 4> kExternalSchemes{"http", "https", "mailto", "tel"};

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool has_external_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(uri[0])) return false;
  const std::string_view scheme = uri.substr(0, colon);
  for (char c : scheme) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  for (auto s : kExternalSchemes) {
    if (same_ignoring_case(scheme, s)) return true;
  }
  return false;
}

void open_external_link(std::string_view uri) {
  if (auto opened = platform::open_uri(uri); !opened) {
    std::fprintf(stderr, "cannot open %.*s: %s\n", static_cast<int>(uri.size()), uri.data(),
                 opened.error().c_str());
  }
}

}  // namespace kovrix::shell
