// Base64, lower-case hex and UTF-8 text helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovrix {

using Bytes = std::vector<std::uint8_t>;

// Standard alphabet with padding. Decoding is strict and canonical: wrong length, characters
// outside the alphabet, white space, missing padding and non-zero pad bits are refused.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

std::string hex_lower(std::string_view bytes);
// Exactly `chars` characters of 0-9 and a-f (upper case refused).
bool is_lower_hex(std::string_view text, std::size_t chars);

bool is_valid_utf8(std::string_view bytes);
// The character that starts non-empty `utf8` and the count of its bytes; no character for a
// malformed sequence (overlong, surrogate, above U+10FFFF, cut short), whose length is then
// that of the malformed prefix.
struct Utf8Char {
  std::optional<char32_t> code_point;
  std::size_t length;
};
Utf8Char next_utf8_char(std::string_view utf8);
// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// UTF-16 and UTF-8 into each other; what is not valid becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view utf8);
std::string utf8_from_utf16(std::u16string_view utf16);

// The one conversion between paths and text: nothing else turns one into the other, because
// the library's own conversions take narrow text in the C library's encoding, which on Windows
// is a code page (Cyrillic names garbled, or an exception for what the page cannot hold).
//
// The path as text for the page, for JSON and for comparing with manifest paths: invalid UTF-8
// (POSIX names are bytes) or an unpaired surrogate (Windows names are UTF-16) becomes U+FFFD,
// and on Windows every separator is '\'.
std::string path_text(const std::filesystem::path& path);
// Whether path_text() gives the path exactly, so that its text may stand for it in a comparison.
bool path_text_is_exact(const std::filesystem::path& path);
// The path as the narrow names the platform layer takes (its bytes on POSIX, UTF-8 on
// Windows): path_from_text() gives back the same path where path_text_is_exact(). Not for
// showing; see path_text().
std::string path_bytes(const std::filesystem::path& path);
// The path UTF-8 text names ('/' becomes '\\' on Windows; on POSIX any bytes are taken as
// they are, so a name read from disk goes back unchanged).
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace kovrix
