/*
 * Checks a detached Ed25519 signature over a message, with both key and signature given as Base64
 * text. Each text is trimmed of white space, decoded and measured, then the key bytes are tested
 * with OpenSSL big-number arithmetic to be a proper curve point. Only then does the signature
 * check itself run, so every earlier failure keeps its own error.
 */
#include "content/signature.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "content/content_errors.hpp"

namespace kovrix::content {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

// UTF-8 encodings of the code points with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",
    "\x20",         "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Byte length of the white-space character `text` starts with, or 0. No UTF-8 encoding is a prefix
// of another, so the table's order does not matter.
std::size_t leading_space(std::string_view text) {
  for (const auto space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (const auto space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// BN_dec2bn allocates the number because `n` starts null; if it fails, the result stays null and
// the caller's null check catches it.
Bn bn_from_dec(const char* text) {
  BIGNUM* n = nullptr;
  BN_dec2bn(&n, text);
  return Bn(n);
}

}  // namespace

// The result is a view into `text` and must not outlive it. "\xC2\xA0QUJD\r\n" loses two bytes in
// front, then "\n", then "\r", leaving "QUJD".
std::string_view trim_unicode_space(std::string_view text) {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

// RFC 8032 5.1.3. OpenSSL accepts a y at or above the prime, so the decoding is checked here.
bool is_ed25519_point_encoding(std::string_view key_bytes) {
  if (key_bytes.size() != kKeyBytes) return false;
  unsigned char y_le[kKeyBytes];
  for (std::size_t i = 0; i < kKeyBytes; ++i) y_le[i] = static_cast<unsigned char>(key_bytes[i]);
  // The top bit of the last byte is the sign of x, the other 255 bits are y: a last byte of 0x81
  // gives a set sign and leaves 0x01 for y.
  const bool x_sign = (y_le[31] & 0x80) != 0;
  y_le[31] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  // p = 2^255 - 19; d = -121665/121666 mod p.
  const Bn p =
      bn_from_dec("57896044618658097711785492504343953926634992332820282019728792003956564819949");
  const Bn d =
      bn_from_dec("37095705934669439343138083508754565189542113879843219016388785533085940283555");
  Bn y(BN_lebin2bn(y_le, kKeyBytes, nullptr));
  Bn yy(BN_new()), u(BN_new()), v(BN_new()), x2(BN_new()), x(BN_new());
  if (!ctx || !p || !d || !y || !yy || !u || !v || !x2 || !x) return false;
  // Without this, y = p would pass as a second encoding of y = 0.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // x^2 = (y^2 - 1) / (d y^2 + 1); the denominator is never zero because d is not a square.
  bool ok = BN_mod_sqr(yy.get(), y.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_sub(u.get(), yy.get(), BN_value_one(), p.get(), ctx.get()) == 1 &&
            BN_mod_mul(v.get(), d.get(), yy.get(), p.get(), ctx.get()) == 1 &&
            BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) == 1 &&
            BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) != nullptr &&
            BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()) == 1;
  if (!ok) return false;
  // For y = 1 the numerator is 0, so x = 0, which has no negative; a set sign bit is refused.
  if (BN_is_zero(x2.get())) return !x_sign;
  // BN_mod_sqrt refuses a non-residue, which is exactly "no square root exists"; its error
  // entry is dropped so that it cannot be reported later as another call's failure.
  const bool has_root = BN_mod_sqrt(x.get(), x2.get(), p.get(), ctx.get()) != nullptr;
  ERR_clear_error();
  // A nonzero square has the roots x and p - x, one odd and one even, so either sign bit is valid
  // here.
  return has_root;
}

Result<void> verify_content_signature(std::string_view public_key_text, std::string_view message,
                                      std::string_view signature_file) {
  const auto key = base64_decode(trim_unicode_space(public_key_text));
  if (!key) return kKeyCorrupt.fail();
  if (key->size() != kKeyBytes) return kKeyWrongLength.fail();

  // Trimming compares whole UTF-8 sequences, so the encoding is checked first.
  if (!is_valid_utf8(signature_file)) return kSignatureNotUtf8.fail();
  const auto signature = base64_decode(trim_unicode_space(signature_file));
  if (!signature) return kSignatureBadFormat.fail();
  if (signature->size() != kSignatureBytes) return kSignatureWrongLength.fail();

  if (!is_ed25519_point_encoding(*key)) return kKeyNotAPoint.fail();
  if (!ed25519_verify(*key, message, *signature)) return kSignatureMismatch.fail();
  return {};
}

}  // namespace kovrix::content
