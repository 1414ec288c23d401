/*
 * Wraps OpenSSL's digest, random and signature calls behind strings used as byte buffers. Failures
 * are handled in three ways: digest calls go through require and end the process, random_bytes
 * returns an error that new_uuid_v4 passes on, and ed25519_verify answers false. A Sha256 object
 * serves one message: any number of updates, then one hex_digest.
 */
#include "base/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <cstdlib>

#include "base/encoding.hpp"

namespace kovrix {
namespace {

EVP_MD_CTX* md_ctx(void* ctx) {
  return static_cast<EVP_MD_CTX*>(ctx);
}

// Digest failures with valid arguments mean a broken OpenSSL build or memory exhaustion;
// continuing with a wrong digest would be worse than stopping.
void require(int ok) {
  if (ok != 1) std::abort();
}

std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  require(EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr));
  // OpenSSL sets size, 32 for SHA-256 and 64 for SHA-512. It is passed on because the raw bytes
  // may contain zeros.
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string openssl_error_text() {
  // Takes the oldest entry off this thread's error queue; 0 means the queue is empty.
  const unsigned long code = ERR_get_error();
  if (code == 0) return "random source failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// These deleters let ed25519_verify release its handles on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) std::abort();
  require(EVP_DigestInit_ex(md_ctx(ctx_), EVP_sha256(), nullptr));
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(md_ctx(ctx_));
}

void Sha256::update(std::string_view bytes) {
  require(EVP_DigestUpdate(md_ctx(ctx_), bytes.data(), bytes.size()));
}

std::string Sha256::hex_digest() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // This closes the context and nothing initialises it again, so neither update nor a second
  // hex_digest may follow.
  require(EVP_DigestFinal_ex(md_ctx(ctx_), out, &size));
  return hex_lower(std::string_view(reinterpret_cast<const char*>(out), size));
}

std::string sha256_hex(std::string_view bytes) {
  return hex_lower(digest(EVP_sha256(), bytes));
}

std::string sha512(std::string_view bytes) {
  return digest(EVP_sha512(), bytes);
}

Result<std::string> random_bytes(std::size_t count) {
  // RAND_bytes takes an int, so a larger count would change value in the cast below.
  if (count > INT_MAX) return std::unexpected(io_error("too many random bytes requested"));
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return std::unexpected(io_error(openssl_error_text()));
  }
  return out;
}

Result<std::string> new_uuid_v4() {
  auto bytes = random_bytes(16);
  if (!bytes) return std::unexpected(bytes.error());
  std::string& b = *bytes;
  // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);  // version 4
  // Leaves a byte from 0x80 to 0xBF, so its first hex digit is 8, 9, a or b, as is_uuid_v4
  // expects.
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);  // variant bits 10
  const std::string hex = hex_lower(b);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

bool is_uuid_v4(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!is_lower_hex(text.substr(i, 1), 1)) {
      return false;
    }
  }
  // With the hyphens counted, index 14 holds the first digit of byte 6 and index 19 that of byte
  // 8.
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

bool ed25519_verify(std::string_view key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // The digest type stays null because Ed25519 does its own hashing, and the message must then be
  // passed whole in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Comparing with 1 matters: a negative error result would otherwise count as true.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace kovrix
