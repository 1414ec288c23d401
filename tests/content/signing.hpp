// A throw-away Ed25519 key pair for tests that need signatures the code under test did not make.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace kovrix::test {

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh random key
  std::string public_key_base64() const;
  std::string sign(std::string_view message) const;  // 64 raw bytes
  // The signature as a canonical signature file: Base64 and a line end.
  std::string signature_file(std::string_view message) const;
  std::string private_key_pem() const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

std::string hex_decode(std::string_view hex);

}  // namespace kovrix::test
