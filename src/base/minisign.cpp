/*
 * Parses minisign key and signature texts and verifies a message against them. Both parsers cut
 * the text into lines, decode the Base64 line and slice it at fixed offsets once its exact size is
 * known. Verification then runs from cheap to costly: file shape, key id, the signature over the
 * message, and last the signature over the trusted comment. The comment is returned only after
 * both signatures verify.
 */
#include "base/minisign.hpp"

#include <openssl/evp.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/encoding.hpp"

namespace kovrix {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacy = "Ed";
constexpr std::string_view kPrehashed = "ED";
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
// The tool's line buffers for the two comments of a signature file.
constexpr std::size_t kUntrustedCommentBuffer = 1024;
constexpr std::size_t kTrustedCommentBuffer = 8192;

// Exactly `count` lines, each ended by "\n" except perhaps the last one; each keeps its "\n".
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // "a\nb" gives "a\n" and "b". "a\n" gives one line, since nothing is left after its line feed,
    // while "a\n\n" gives two.
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  // Empty text counts as zero lines, and an extra blank line at the end counts as one more, so
  // both are refused.
  if (lines.size() != count) return std::nullopt;
  return lines;
}

// A line without its "\n" or "\r\n".
std::string_view content_of(std::string_view line) {
  // The line feed goes first, since only then is the CR of "\r\n" at the end. At most one of each
  // is removed.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A comment line read as the minisign tool reads it: into a buffer of `buffer` bytes, so a line
// that does not fit with its "\n", or one holding a NUL (the tool's text ends there, before the
// line end it looks for), is refused; the text ends at the first CR.
std::optional<std::string_view> comment_of(std::string_view line, std::size_t buffer) {
  // The length includes the "\n": with a buffer of 1024, a line of 1023 bytes passes and one of
  // 1024 is refused.
  if (line.size() >= buffer || line.find('\0') != std::string_view::npos) return std::nullopt;
  // Without a CR or LF the search gives npos, and substr then keeps the whole line.
  return line.substr(0, line.find_first_of("\r\n"));
}

// The key id as minisign prints it: the little-endian number in upper-case hex.
std::string key_id_text(std::string_view id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Walks from the last byte to the first: an id ending in the bytes 1F A0 prints as "A01F...".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    // Plain char may be signed; without the cast a byte from 0x80 up would shift to a negative
    // index.
    const auto byte = static_cast<unsigned char>(*it);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// The buffer starts at OpenSSL's largest digest size and is cut to the size actually written.
// Gives nullopt when OpenSSL reports a failure.
std::optional<std::string> blake2b_512(std::string_view bytes) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_blake2b512(), nullptr) != 1) {
    return std::nullopt;
  }
  digest.resize(size);
  return digest;
}

// The decoded fields own their bytes, but trusted_comment is a view into the parsed text, which
// must outlive this value.
struct SignatureFile {
  std::string algorithm;
  std::string key_id;
  std::string signature;
  std::string_view trusted_comment;
  std::string global_signature;
};

Result<SignatureFile> parse_signature_file(std::string_view text) {
  const auto lines = split_lines(text, 4);
  if (!lines) return kInvalidUpdateSignature.fail("it must have exactly four lines");
  const auto untrusted = comment_of((*lines)[0], kUntrustedCommentBuffer);
  if (!untrusted) {
    return kInvalidUpdateSignature.fail("the untrusted comment is too long or holds a NUL");
  }
  if (!untrusted->starts_with(kUntrustedPrefix)) {
    return kInvalidUpdateSignature.fail("the first line is not an untrusted comment");
  }
  const auto body = base64_decode(content_of((*lines)[1]));
  // 2 + 8 + 64 = 74 bytes exactly, so the slices below are in range and the signature is whatever
  // follows the first ten.
  if (!body || body->size() != 2 + kKeyIdSize + kSignatureSize) {
    return kInvalidUpdateSignature.fail("the second line is not a Base64 signature");
  }
  SignatureFile file;
  file.algorithm = body->substr(0, 2);
  // The two tags differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (file.algorithm != kLegacy && file.algorithm != kPrehashed) {
    return kInvalidUpdateSignature.fail("unknown signature algorithm");
  }
  file.key_id = body->substr(2, kKeyIdSize);
  file.signature = body->substr(2 + kKeyIdSize);
  const auto trusted = comment_of((*lines)[2], kTrustedCommentBuffer);
  if (!trusted) {
    return kInvalidUpdateSignature.fail("the trusted comment is too long or holds a NUL");
  }
  if (!trusted->starts_with(kTrustedPrefix)) {
    return kInvalidUpdateSignature.fail("the third line is not a trusted comment");
  }
  file.trusted_comment = trusted->substr(kTrustedPrefix.size());
  const auto global = base64_decode(content_of((*lines)[3]));
  if (!global || global->size() != kSignatureSize) {
    return kInvalidUpdateSignature.fail(
        "the fourth line is not a Base64 trusted comment signature");
  }
  file.global_signature = *global;
  return file;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  const auto lines = split_lines(file_text, 2);
  if (!lines) return kInvalidUpdatePublicKey.fail("it must have exactly two lines");
  if (!content_of((*lines)[0]).starts_with(kUntrustedPrefix)) {
    return kInvalidUpdatePublicKey.fail("the first line is not an untrusted comment");
  }
  const auto body = base64_decode(content_of((*lines)[1]));
  // 2 + 8 + 32 = 42 bytes: algorithm tag, key id, key.
  if (!body || body->size() != 2 + kKeyIdSize + kKeySize) {
    return kInvalidUpdatePublicKey.fail("the second line is not a Base64 key");
  }
  // A key carries "Ed" whichever form its signatures use; "ED" is accepted only in signature
  // files.
  if (body->substr(0, 2) != kLegacy) {
    return kInvalidUpdatePublicKey.fail("unknown key algorithm");
  }
  return MinisignPublicKey{body->substr(2, kKeyIdSize), body->substr(2 + kKeyIdSize)};
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                    std::string_view message) {
  auto file = parse_signature_file(signature_file);
  if (!file) return std::unexpected(file.error());
  // A matching id proves nothing by itself; it only lets the checks below go ahead. A different
  // one is reported here with both ids, rather than as a signature that does not match.
  if (file->key_id != key.key_id) {
    InstallerError refused = kUpdateSignatureMismatch("was made by another key");
    refused.details = {"key id " + key_id_text(file->key_id),
                       "expected key id " + key_id_text(key.key_id)};
    return std::unexpected(std::move(refused));
  }
  // Declared outside the branch because the verify call below reads the digest through a view. It
  // stays empty for the legacy form, where the message itself is verified.
  std::optional<std::string> digest;
  if (file->algorithm == kPrehashed) {
    digest = blake2b_512(message);
    if (!digest) return kUpdateSignatureMismatch.fail("cannot be checked: no BLAKE2b-512 digest");
  }
  if (!ed25519_verify(key.key, digest ? *digest : message, file->signature)) {
    return kUpdateSignatureMismatch.fail("does not match the signed file");
  }
  // The signed bytes are the 64 raw signature bytes followed by the comment text, without its
  // prefix or line end. This ties the comment to this signature, so a comment taken from another
  // signature file fails here.
  if (!ed25519_verify(key.key, file->signature + std::string(file->trusted_comment),
                      file->global_signature)) {
    return kUpdateSignatureMismatch.fail("does not cover its trusted comment");
  }
  // Copied, because the view points into the caller's signature_file.
  return std::string(file->trusted_comment);
}

}  // namespace kovrix
