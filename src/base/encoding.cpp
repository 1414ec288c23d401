/*
 * Converts between bytes, base64, hex, UTF-8, UTF-16 and file system paths. The functions that
 * read UTF-8 step by the length next_utf8_sequence returns, so they agree on where a malformed
 * prefix ends; that length is at least 1, which makes their loops finish. Base64 decoding refuses
 * bad input, while the text conversions replace it by U+FFFD and go on. The path functions come in
 * two sets with the same contract, one over UTF-16 units for Windows and one over raw bytes for
 * POSIX.
 */
#include "base/encoding.hpp"

#include <algorithm>
#include <array>

namespace kovrix {
namespace {

// A character's position is its 6-bit value. The encoder and the decoding table both rely on this
// order.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of the alphabet, with -1 for every other byte. '=' is among those, so padding inside
// the data is refused without a test of its own.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr std::array<int, 256> kDecode = decode_table();

constexpr std::string_view kHexDigits = "0123456789abcdef";

struct Utf8Sequence {
  std::size_t length;  // bytes consumed: the whole sequence, or the malformed maximal subpart
  bool valid;
};

// Reads one UTF-8 sequence at the start of non-empty `s`. Overlong forms, surrogates and code
// points above U+10FFFF are malformed; a malformed prefix spans as many bytes as could still
// have begun a valid sequence, so that each gets one U+FFFD as Unicode recommends.
Utf8Sequence next_utf8_sequence(std::string_view s) {
  // Where char is signed, a byte of 0x80 and above would be negative and fail the range tests
  // below.
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  // The range allowed for the next byte. Some leads narrow it for the second byte only, which is
  // enough to rule out the malformed forms.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    // A smaller second byte would encode a value below U+0800, which fits in two bytes.
    if (lead == 0xE0) low = 0xA0;
    // A larger second byte would give a surrogate, U+D800 to U+DFFF.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    // The same two limits for four bytes: after 0xF0 the value must reach U+10000, and after 0xF4
    // it must not pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t i = 1;
  for (; i < need && i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < low || b > high) break;
    low = 0x80;
    high = 0xBF;
  }
  // The byte that broke the loop is not consumed. E2 82 41 gives length 2 and invalid, and 41 is
  // then read as a character; ED A0 80 stops at once and yields three malformed prefixes of one
  // byte.
  return {i, i == need};
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero, which gives the zero spare bits base64_decode insists on. The
    // single byte 0x4D becomes 0x4D0000, whose first two 6-bit values are 19 and 16: "TQ==".
    const std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty string, not to nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Non-empty text has at least four characters here, so the index of the last but one is in
  // range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  const std::size_t data_chars = text.size() - padding;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int value = kDecode[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      // The casts keep the low 8 bits, so the higher bytes still in the value need no masking.
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      // The final short group must start from zero, as its bits are tested and shifted on their
      // own below.
      bits = 0;
    }
  }
  // A final group of 2 or 3 characters carries 1 or 2 bytes; its spare low bits must be zero
  // so that every byte string has exactly one accepted text.
  if (padding == 2) {
    // Two characters hold 12 bits, 8 of data and 4 spare. "TQ==" gives 0x4D0 and so the byte 0x4D;
    // "TR==" gives 0x4D1 and is refused.
    if ((bits & 0x0F) != 0) return std::nullopt;
    out += static_cast<char>(bits >> 4);
  } else if (padding == 1) {
    // Three characters hold 18 bits, 16 of data and 2 spare.
    if ((bits & 0x03) != 0) return std::nullopt;
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Shifting a negative char would give a negative index into the digits.
    const auto b = static_cast<unsigned char>(c);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

bool is_lower_hex(std::string_view text, std::size_t chars) {
  return text.size() == chars && text.find_first_not_of(kHexDigits) == std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sequence = next_utf8_sequence(bytes);
    if (!sequence.valid) return false;
    bytes.remove_prefix(sequence.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto sequence = next_utf8_sequence(bytes);
    if (sequence.valid) {
      out.append(bytes.substr(0, sequence.length));
    } else {
      // U+FFFD in UTF-8, once for each malformed prefix. It takes three bytes, so the result can
      // be longer than the input.
      out += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(sequence.length);
  }
  return out;
}

// The input must not be empty, since its first byte is read unchecked.
Utf8Char next_utf8_char(std::string_view utf8) {
  const auto sequence = next_utf8_sequence(utf8);
  if (!sequence.valid) return {std::nullopt, sequence.length};
  // The lead byte's payload bits, then six bits per continuation byte.
  constexpr unsigned char kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
  // The sequence length picks the mask. For D0 9F, 0xD0 & 0x1F is 0x10, and (0x10 << 6) | 0x1F is
  // U+041F.
  char32_t c = static_cast<unsigned char>(utf8[0]) & kLeadMask[sequence.length - 1];
  for (std::size_t i = 1; i < sequence.length; ++i)
    c = c << 6 | (static_cast<unsigned char>(utf8[i]) & 0x3F);
  return {c, sequence.length};
}

std::u16string utf16_from_utf8(std::string_view utf8) {
  std::u16string out;
  // An upper bound: no sequence gives more units than it has bytes, as four bytes make a pair and
  // shorter ones a single unit.
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const auto [code_point, length] = next_utf8_char(utf8);
    utf8.remove_prefix(length);
    if (!code_point) {
      out += u'\uFFFD';
      continue;
    }
    const char32_t c = *code_point;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // A surrogate pair carries the 20 bits left after subtracting 0x10000, ten in each half.
      // U+1F600 leaves 0xF600, which gives D83D and DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

namespace {

// One UTF-16 code point at `i`, advancing past it; an unpaired surrogate is nullopt.
std::optional<char32_t> next_utf16(std::u16string_view units, std::size_t& i) {
  // The index moves on first, so units[i] below is the following unit. An unpaired high surrogate
  // uses up only itself, and the unit after it is read afresh.
  const char32_t unit = units[i++];
  if (unit >= 0xD800 && unit < 0xDC00 && i < units.size() && units[i] >= 0xDC00 &&
      units[i] < 0xE000)
    return 0x10000 + ((unit - 0xD800) << 10) + (units[i++] - 0xDC00);
  if (unit >= 0xD800 && unit < 0xE000) return std::nullopt;
  return unit;
}

// The value must be a code point up to U+10FFFF that is no surrogate; nothing is checked here.
// U+0416 takes the two-byte branch and gives D0 96.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

#ifdef _WIN32
bool is_valid_utf16(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size();)
    if (!next_utf16(units, i)) return false;
  return true;
}

// Windows paths are UTF-16 (wchar_t is 16 bits there).
std::u16string_view units_of(const std::filesystem::path& path) {
  const auto& native = path.native();
  // A view into the path's own storage, valid only while that path lives and is unchanged.
  return {reinterpret_cast<const char16_t*>(native.data()), native.size()};
}
#endif

}  // namespace

std::string utf8_from_utf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size();)
    append_utf8(out, next_utf16(utf16, i).value_or(0xFFFD));
  return out;
}

#ifdef _WIN32

std::string path_text(const std::filesystem::path& path) {
  // A path joined from '/'-separated text still holds its '/'; the user sees one separator.
  std::string text = path_bytes(path);
  // Replacing single bytes is enough, because '/' never occurs inside a multi-byte UTF-8 sequence.
  std::ranges::replace(text, '/', '\\');
  return text;
}

bool path_text_is_exact(const std::filesystem::path& path) {
  // Different unpaired surrogates all become the same U+FFFD, so such names could compare equal as
  // text.
  return is_valid_utf16(units_of(path));
}

std::string path_bytes(const std::filesystem::path& path) {
  return utf8_from_utf16(units_of(path));
}

std::filesystem::path path_from_text(std::string_view utf8) {
  // Our own decoding: the library's throws on a byte that is not UTF-8.
  std::u16string units = utf16_from_utf8(utf8);
  std::ranges::replace(units, u'/', u'\\');
  // Both types hold 16-bit units on this platform, so the units are copied one for one.
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

#else

// POSIX paths are bytes, meant to be UTF-8.
std::string path_text(const std::filesystem::path& path) {
  // Names that differ only in malformed bytes can give the same text, so this is no key for
  // opening a file.
  return utf8_lossy(path.native());
}

bool path_text_is_exact(const std::filesystem::path& path) {
  return is_valid_utf8(path.native());
}

std::string path_bytes(const std::filesystem::path& path) {
  // No check and no replacement, so even a name that is not UTF-8 still reaches the same file.
  return path.native();
}

std::filesystem::path path_from_text(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

#endif

}  // namespace kovrix
