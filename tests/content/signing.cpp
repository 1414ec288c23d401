/*
 * Wraps one Ed25519 key made by OpenSSL: the constructor generates it, and the const methods
 * export it or sign with it, throwing on a failed key or signing call. Binary results leave as
 * byte strings, and signature_file adds text encoding on top of sign.
 */
#include "content/signing.hpp"

#include <openssl/pem.h>

#include <stdexcept>

#include "base/encoding.hpp"

namespace kovrix::test {

TestSigningKey::TestSigningKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) throw std::runtime_error("Ed25519 key generation failed");
  // The deleter is passed along because OpenSSL objects must be released by their own free
  // function; copies of the object share this one key.
  key_.reset(key, EVP_PKEY_free);
}

std::string TestSigningKey::public_key_base64() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &size) != 1) {
    throw std::runtime_error("no raw public key");
  }
  return base64_encode(std::string_view(reinterpret_cast<const char*>(raw), size));
}

std::string TestSigningKey::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t size = sizeof sig;
  // The digest is null because Ed25519 does its own hashing, and the one-shot call is needed
  // because it cannot sign in pieces.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  return std::string(reinterpret_cast<const char*>(sig), size);
}

std::string TestSigningKey::signature_file(std::string_view message) const {
  return base64_encode(sign(message)) + "\n";
}

std::string TestSigningKey::private_key_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string hex_decode(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, so "4a6" yields the single byte 0x4a.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

}  // namespace kovrix::test
