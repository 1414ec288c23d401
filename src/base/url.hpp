// WHATWG URL parsing for the special network schemes (http, https, ws, wss, ftp): what the feed
// and the bundle policy need to compare origins and paths exactly as a browser would.
//
// Limits, on purpose: "file" and non-special schemes are refused (nullopt), and so is a host
// that is not ASCII after percent-decoding (no IDNA mapping); both would be refused by the
// bundle policy anyway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovrix {

struct Url {
  std::string scheme;  // lower case, no ':'
  std::string username;
  std::string password;
  std::string host;                     // serialized: lower-case domain, IPv4, or [IPv6]
  std::optional<std::uint16_t> port;    // absent when it is the scheme's default
  std::vector<std::string> path;        // segments, percent-encoded
  std::optional<std::string> query;     // without '?'; present but empty for a bare '?'
  std::optional<std::string> fragment;  // without '#'; present but empty for a bare '#'

  std::string href() const;
  // scheme "://" host, then ":" port when the port is not the default.
  std::string origin() const;
  std::string protocol() const { return scheme + ":"; }
  std::string host_and_port() const;  // the API's "host"
  std::string port_text() const;      // "" when absent
  std::string pathname() const;
  std::string search() const;  // "" for no query and for an empty one
  std::string hash() const;    // "" for no fragment and for an empty one
};

// Parses `input` on its own, or relative to `base` when one is given.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace kovrix
