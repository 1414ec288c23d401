/*
 * Turns URL text into a Url whose fields are in one normal form, and joins such fields back into
 * strings. parse_url tidies the text, finds the scheme and hands the rest to Parser, which moves
 * left to right through authority, path, query and fragment, each stage calling the next. Hosts go
 * through parse_host, which chooses between IPv6, IPv4 and a plain domain and writes the result
 * canonically. The scheme has to be stored before an authority is read, because port compares
 * against that scheme's default. A false or nullopt from any stage makes the whole parse nullopt.
 * The Url methods at the end only join stored parts and encode nothing again.
 */
#include "base/url.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/encoding.hpp"

namespace kovrix {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::uint16_t default_port;
};
constexpr std::array<SpecialScheme, 5> kSpecialSchemes = {
    {{"ftp", 21}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// Doubles as the test for a supported scheme: nullopt means the scheme is refused. The comparison
// is case-sensitive, so callers pass a lower-case name.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return s.default_port;
  }
  return std::nullopt;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_slash(char c) {
  return c == '/' || c == '\\';
}  // special schemes treat both alike
// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte characters pass
// through untouched.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Returns 0 to 15, or -1 for a character that is no hex digit; 'F' is lowered to 'f' and gives 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  const char l = lower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}
std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { fragment, query, special_query, path, userinfo };

// Control bytes and everything above '~' are encoded in every set. '%' is in none of them, so
// escapes already in the text survive: "%2F" does not become "%252F".
bool must_encode(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::query) return query;
  if (set == EncodeSet::special_query) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  for (const char ch : s) {
    // A plain char may be signed; without this cast a byte such as 0xE9 could be negative and
    // would print as more than two hex digits.
    const auto c = static_cast<unsigned char>(ch);
    if (must_encode(c, set)) {
      // Exactly '%', two digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

// Decodes once, in a single pass: "%2541" gives "%41", not "A". A '%' without two hex digits after
// it is kept as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The encoded spelling counts too, so "%2E" cannot slip through as an ordinary path segment.
bool is_single_dot(std::string_view s) {
  const std::string l = lowered(s);
  return l == "." || l == "%2e";
}
bool is_double_dot(std::string_view s) {
  const std::string l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Returns at least one part, even for empty text, so callers may use back() unchecked. Empty parts
// are kept: "a..b" gives "a", "" and "b". The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// One IPv4 part: decimal, 0x-hex or 0-octal; saturates far above 2^32 so that overflow
// cannot wrap into range.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" leaves no digits to read and so counts as zero.
  std::uint64_t value = 0;
  for (const char c : s) {
    const int digit = radix == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Decides whether a host must be an IPv4 address, judging its last label after dropping one
// trailing dot. Digits alone are enough, even if they are no valid number: "a.09" answers true,
// and parse_ipv4 then refuses it instead of letting it pass as a domain.
bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The room left for the last part: with four parts 2^8, with two 2^24, with one 2^32.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

using Ipv6Pieces = std::array<std::uint16_t, 8>;

// The dotted IPv4 address that ends an IPv6 address, read from in[p] on into the two pieces
// from `piece`; false where it is not four decimal numbers up to 255 without leading zeros.
bool read_ipv4_tail(std::string_view in, std::size_t p, Ipv6Pieces& address, int& piece) {
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto end = [&] { return p >= in.size(); };
  // The tail fills two pieces, so it can start at piece 6 at the latest.
  if (piece > 6) return false;
  int numbers_seen = 0;
  while (!end()) {
    // -1 means no digit yet, which tells a first 0 from a leading zero: "0" is accepted, "01" is
    // not.
    int ipv4_piece = -1;
    if (numbers_seen > 0) {
      if (at(p) != '.' || numbers_seen >= 4) return false;
      ++p;
    }
    if (end() || !is_digit(at(p))) return false;
    while (!end() && is_digit(at(p))) {
      const int number = at(p) - '0';
      if (ipv4_piece == -1) {
        ipv4_piece = number;
      } else if (ipv4_piece == 0) {
        return false;
      } else {
        ipv4_piece = ipv4_piece * 10 + number;
      }
      if (ipv4_piece > 255) return false;
      ++p;
    }
    address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

// The eight pieces of an IPv6 address's text (without its brackets), "::" expanded.
std::optional<Ipv6Pieces> read_ipv6_pieces(std::string_view in) {
  Ipv6Pieces address{};
  int piece = 0;
  // The index of the first piece after "::", or -1 while none was seen. The "::" itself takes up
  // one piece here, so it stands for at least one zero.
  int compress = -1;
  std::size_t p = 0;
  // Reads past the end give '\0', which matches no separator or digit, so looking ahead needs no
  // bounds check.
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto end = [&] { return p >= in.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && !end() && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end()) {
      if (length == 0) return std::nullopt;
      // The digits before the dot were consumed as hex, so the tail reader starts again at the
      // first of them and reads them as decimal.
      if (!read_ipv4_tail(in, p - static_cast<std::size_t>(length), address, piece))
        return std::nullopt;
      break;
    }
    if (!end() && at(p) == ':') {
      ++p;
      // A single ':' at the end has no piece after it.
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
    // "1::2", piece is 3 and compress is 2, so one swap takes the 2 from index 2 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// The address in brackets, in lower-case hex, the first longest run of two or more zero pieces
// written as "::".
std::string serialize_ipv6(const Ipv6Pieces& address) {
  int best = -1;
  // Starting at 1 keeps a lone zero piece from being shortened; the strict comparison below keeps
  // the first of equally long runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // After an earlier piece one ':' is already written, so a second completes the "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", address[i]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Reading and writing again gives every spelling one text: "0:0:0:0:0:0:0:1" comes out as "[::1]".
std::optional<std::string> parse_ipv6(std::string_view in) {
  auto address = read_ipv6_pieces(in);
  if (!address) return std::nullopt;
  return serialize_ipv6(*address);
}

bool is_forbidden_domain_byte(unsigned char c) {
  return c <= 0x20 || c == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Brackets select IPv6. Any other host is decoded and lowered before it is checked, so an encoded
// delimiter such as "%2F" is refused just as a literal one would be, and "%41" equals "a".
std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  const std::string domain = lowered(percent_decode(input));
  if (domain.empty()) return std::nullopt;
  for (const char c : domain) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || is_forbidden_domain_byte(b)) return std::nullopt;
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Fills the Url it refers to, which must outlive it. Each stage returns false on invalid input and
// may leave fields half filled, so the caller has to discard the Url then. Path segments are
// appended to what is already there, which relative relies on.
class Parser {
 public:
  explicit Parser(Url& url) : url_(url) {}

  // Everything after the scheme's slashes: userinfo, host, port, then the path.
  bool authority(std::string_view rest) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    // Finds where the authority stops; min turns "not found" into the whole length.
    const std::size_t end = std::min(rest.find_first_of("/\\?#"), rest.size());
    std::string_view auth = rest.substr(0, end);
    // The last '@' separates the host, so earlier ones belong to the userinfo and are encoded as
    // "%40". The first ':' splits name from password: "a:b:c@h" has the password "b%3Ac".
    const std::size_t at = auth.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = auth.substr(0, at);
      const std::size_t colon = userinfo.find(':');
      url_.username = encode(userinfo.substr(0, colon), EncodeSet::userinfo);
      if (colon != std::string_view::npos) {
        url_.password = encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
      }
      auth.remove_prefix(at + 1);
      if (auth.empty()) return false;
    }
    // Colons inside brackets belong to an IPv6 address; only one outside them starts the port.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < auth.size(); ++i) {
      if (auth[i] == '[') in_brackets = true;
      if (auth[i] == ']') in_brackets = false;
      if (auth[i] == ':' && !in_brackets) {
        colon = i;
        break;
      }
    }
    const auto host = parse_host(auth.substr(0, colon));
    if (auth.substr(0, colon).empty() || !host) return false;
    url_.host = *host;
    if (colon != std::string_view::npos && !port(auth.substr(colon + 1))) return false;
    return path_start(rest.substr(end));
  }

  bool port(std::string_view digits) {
    if (digits.empty()) return true;
    std::uint32_t value = 0;
    for (const char c : digits) {
      if (!is_digit(c)) return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after each digit, so the value cannot wrap however long the text is; leading zeros
      // do no harm.
      if (value > 65535) return false;
    }
    if (value != default_port(url_.scheme)) url_.port = static_cast<std::uint16_t>(value);
    return true;
  }

  // The first slash is implied by the segment list and dropped. With nothing after the host, path
  // still adds one empty segment, so pathname gives "/".
  bool path_start(std::string_view rest) {
    if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    return path(rest);
  }

  bool path(std::string_view rest) {
    std::string buffer;
    for (std::size_t i = 0;; ++i) {
      const bool at_end = i >= rest.size();
      const char c = at_end ? '\0' : rest[i];
      if (!at_end && !is_slash(c) && c != '?' && c != '#') {
        // The buffer holds encoded text, but '.' and '%' are left alone, so the dot tests below
        // still recognise both spellings.
        buffer += encode(std::string_view(&rest[i], 1), EncodeSet::path);
        continue;
      }
      const bool slash = !at_end && is_slash(c);
      // ".." removes the segment before it, and at the root does nothing. As the last segment it
      // also leaves an empty one, so that the path ends in a slash: "a/b/.." gives "/a/".
      if (is_double_dot(buffer)) {
        if (!url_.path.empty()) url_.path.pop_back();
        if (!slash) url_.path.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!slash) url_.path.emplace_back();
      } else {
        url_.path.push_back(buffer);
      }
      buffer.clear();
      if (at_end) return true;
      if (c == '?') return query(rest.substr(i + 1));
      if (c == '#') return fragment(rest.substr(i + 1));
    }
  }

  bool query(std::string_view rest) {
    const std::size_t hash = rest.find('#');
    // Every scheme accepted here is a special one, hence the set that also encodes the apostrophe.
    url_.query = encode(rest.substr(0, hash), EncodeSet::special_query);
    return hash == std::string_view::npos || fragment(rest.substr(hash + 1));
  }

  bool fragment(std::string_view rest) {
    url_.fragment = encode(rest, EncodeSet::fragment);
    return true;
  }

  // A reference resolved against a base of the same special scheme.
  bool relative(std::string_view rest, const Url& base) {
    url_.scheme = base.scheme;
    if (!rest.empty() && is_slash(rest.front())) {
      // Two slashes name a new host, so only the scheme is taken from the base.
      if (rest.size() > 1 && is_slash(rest[1])) return authority(rest);
      copy_authority(base);
      return path(rest.substr(1));
    }
    copy_authority(base);
    url_.path = base.path;
    url_.query = base.query;
    // An empty reference keeps the base's path and query but not its fragment, which is not
    // copied.
    if (rest.empty()) return true;
    if (rest.front() == '?') return query(rest.substr(1));
    if (rest.front() == '#') return fragment(rest.substr(1));
    // A path reference drops the base's query and last segment: "c" against "/a/b?x" gives "/a/c".
    url_.query.reset();
    if (!url_.path.empty()) url_.path.pop_back();
    return path(rest);
  }

 private:
  void copy_authority(const Url& base) {
    url_.username = base.username;
    url_.password = base.password;
    url_.host = base.host;
    url_.port = base.port;
  }

  Url& url_;
};

}  // namespace

std::optional<Url> parse_url(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  std::string input;
  // Owns the bytes that `trimmed` looks at, so it has to stay alive through the loops below.
  const std::string text = utf8_lossy(raw);
  std::string_view trimmed = text;
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) {
    trimmed.remove_prefix(1);
  }
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) {
    trimmed.remove_suffix(1);
  }
  for (const char c : trimmed) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  // Stays npos unless the text starts with a letter and a run of scheme characters up to ':'; the
  // text is then treated as a relative reference.
  std::size_t colon = std::string::npos;
  if (!input.empty() && is_alpha(input[0])) {
    std::size_t i = 1;
    while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                                input[i] == '-' || input[i] == '.')) {
      ++i;
    }
    if (i < input.size() && input[i] == ':') colon = i;
  }

  Url url;
  Parser parser(url);
  bool ok = false;
  if (colon != std::string::npos) {
    url.scheme = lowered(std::string_view(input).substr(0, colon));
    // A host and port without a scheme end here too: "localhost:80" reads as the scheme
    // "localhost".
    if (!default_port(url.scheme)) return std::nullopt;
    const std::string_view rest = std::string_view(input).substr(colon + 1);
    // "http:c" is a relative path against an http base, but names the host "c" without a base or
    // with one of another scheme.
    if (base != nullptr && base->scheme == url.scheme && !rest.starts_with("//")) {
      ok = parser.relative(rest, *base);
    } else {
      ok = parser.authority(rest);
    }
  } else {
    if (base == nullptr || !default_port(base->scheme)) return std::nullopt;
    ok = parser.relative(input, *base);
  }
  if (!ok) return std::nullopt;
  return url;
}

std::string Url::host_and_port() const {
  return port ? host + ":" + port_text() : host;
}

std::string Url::port_text() const {
  return port ? std::to_string(*port) : "";
}

std::string Url::origin() const {
  return scheme + "://" + host_and_port();
}

// A single empty segment gives "/", while an empty list gives "".
std::string Url::pathname() const {
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::search() const {
  return query && !query->empty() ? "?" + *query : "";
}

std::string Url::hash() const {
  return fragment && !fragment->empty() ? "#" + *fragment : "";
}

// Unlike search and hash, this keeps a bare '?' or '#', so a present but empty query stays
// distinct from an absent one.
std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host_and_port() + pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace kovrix
