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
// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The path as text for the page and for JSON, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The path UTF-8 text names. A path made from a std::string would take its bytes in the
// C library's narrow encoding instead, which on Windows is not UTF-8.
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace kovrix
