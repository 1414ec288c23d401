// Detached Ed25519 signatures of content-update files (the feed manifest and the bundle archive).
//
// A signature file is the standard Base64 text of the 64 signature bytes, optionally surrounded
// by white space; the signed message is the whole file, byte for byte. The public key is the
// Base64 text of a 32-byte Ed25519 key. Verification is pure Ed25519 with canonical S and the
// cofactorless equation; small-order keys and R values are not refused for that alone.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace kovrix::content {

// Succeeds when `signature_file` is a valid signature of `message` by `public_key_text`.
// Errors: invalid_content_public_key, invalid_content_signature, content_signature_mismatch.
Result<void> verify_content_signature(std::string_view public_key_text, std::string_view message,
                                      std::string_view signature_file);

// UTF-8 `text` without Unicode white space (line ends included) at either end.
std::string_view trim_unicode_space(std::string_view text);

// True when the 32 bytes are the RFC 8032 encoding of a curve point: y below the field prime,
// a square root for x exists, and x = 0 does not carry the sign bit.
bool is_ed25519_point_encoding(std::string_view key_bytes);

}  // namespace kovrix::content
