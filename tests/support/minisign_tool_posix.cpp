/*
 * Runs the minisign program on files in the object's temporary directory, where the constructor
 * leaves the key pair the other members read. Signing and verifying each overwrite their own fixed
 * file names there, so two signing calls on one object must not overlap. with_trusted_comment
 * signs through OpenSSL instead, with the seed taken from the secret key file.
 */
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "support/minisign_tool.hpp"

#include "base/encoding.hpp"

namespace kovrix::test {
namespace {

constexpr const char* kMinisign = "/usr/bin/minisign";

void run_minisign(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kMinisign};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = run_process(argv);
  if (result.exit_code != 0) throw std::runtime_error("minisign failed: " + result.err);
}

}  // namespace

MinisignTool::MinisignTool() {
  // -W leaves the secret key unencrypted: signing needs no password, and with_trusted_comment can
  // read the seed straight from the file.
  run_minisign({"-G", "-W", "-p", (dir_.path() / "key.pub").string(), "-s",
                (dir_.path() / "key.sec").string()});
}

MinisignTool::~MinisignTool() = default;

std::string MinisignTool::public_key_file() const {
  return read_text(dir_.path() / "key.pub");
}

std::string MinisignTool::sign_bytes(std::string_view bytes, Form form,
                                     std::string_view trusted_comment) const {
  const auto message = dir_.path() / "message";
  const auto signature = dir_.path() / "last.minisig";
  write_text(message, std::string(bytes));
  std::vector<std::string> args{"-S",
                                "-s",
                                (dir_.path() / "key.sec").string(),
                                "-m",
                                message.string(),
                                "-x",
                                signature.string(),
                                "-t",
                                std::string(trusted_comment)};
  // With -l the tool signs the message itself, without it the message's BLAKE2b hash.
  if (form == Form::legacy) args.push_back("-l");
  run_minisign(args);
  return read_text(signature);
}

namespace {

// The n-th line of `text` (0-based), without its "\n".
std::string_view line_of(std::string_view text, int n) {
  for (; n > 0; --n) text.remove_prefix(text.find('\n') + 1);
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::string MinisignTool::with_trusted_comment(std::string_view signature_file,
                                               std::string_view trusted_line,
                                               std::string_view signed_comment) const {
  // An unencrypted secret key file: algorithm, KDF and checksum ids (2 bytes each), salt (32),
  // KDF limits (16), key id (8), then the Ed25519 seed and public key.
  const auto secret = base64_decode(line_of(read_text(dir_.path() / "key.sec"), 1));
  const auto body = base64_decode(line_of(signature_file, 1));
  // The seed starts at 2 + 2 + 2 + 32 + 16 + 8 = 62, so 94 bytes are enough. A signature line
  // decodes to algorithm (2), key id (8) and signature (64), 74 bytes in all.
  if (!secret || secret->size() < 62 + 32 || !body || body->size() != 74) {
    throw std::runtime_error("unreadable minisign key or signature");
  }
  const std::string seed = secret->substr(62, 32);
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                   reinterpret_cast<const unsigned char*>(seed.data()), 32),
      EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
  // Skips algorithm and key id, leaving the 64 signature bytes. What is signed is signed_comment,
  // not trusted_line, so the two may differ on purpose.
  const std::string message = body->substr(10) + std::string(signed_comment);
  std::string global(64, '\0');
  std::size_t size = global.size();
  // Ed25519 hashes internally, so no digest is named and the message goes in with a single call.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(global.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  // trusted_line brings its own line end, so a "\r\n" in it stays as given.
  return std::string(line_of(signature_file, 0)) + "\n" + std::string(line_of(signature_file, 1)) +
         "\n" + std::string(trusted_line) + base64_encode(global) + "\n";
}

std::optional<std::string> MinisignTool::tool_verifies(std::string_view bytes,
                                                       std::string_view signature_file) const {
  const auto message = dir_.path() / "verified-message";
  const auto signature = dir_.path() / "verified.minisig";
  write_text(message, std::string(bytes));
  write_text(signature, std::string(signature_file));
  const auto result = run_process({kMinisign, "-V", "-p", (dir_.path() / "key.pub").string(), "-m",
                                   message.string(), "-x", signature.string()});
  // Here a non-zero exit is an answer, not an error, which is why run_minisign is not used.
  if (result.exit_code != 0) return std::nullopt;
  // "Trusted comment: <text>\n" after the verdict line.
  constexpr std::string_view kShown = "Trusted comment: ";
  const std::size_t at = result.out.find(kShown);
  if (at == std::string::npos) throw std::runtime_error("minisign printed no comment");
  const std::string rest = result.out.substr(at + kShown.size());
  // Cuts only at the last "\n", so line breaks inside the comment are kept.
  return rest.substr(0, rest.rfind('\n'));
}

}  // namespace kovrix::test
