// Digests and randomness (OpenSSL).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kovrix {

// Incremental SHA-256; hex_digest() returns 64 lower-case hex characters.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::string hex_digest();  // finishes the hash

 private:
  void* ctx_;
};

std::string sha256_hex(std::string_view bytes);
// Raw 64-byte digest.
std::string sha512(std::string_view bytes);

// Pure Ed25519 (RFC 8032) through OpenSSL: S < L, the cofactorless equation compared as
// encodings. A 32-byte key OpenSSL cannot use, or a signature of the wrong size, is false.
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);

// Cryptographically random bytes from the OS source.
Result<std::string> random_bytes(std::size_t count);
// Random version-4 UUID, lower-case hyphenated.
Result<std::string> new_uuid_v4();
bool is_uuid_v4(std::string_view text);

}  // namespace kovrix
