// Public keys and signatures in the minisign formats, as the `minisign` tool writes them.
//
// A public key file is two lines: "untrusted comment: ..." and the Base64 of "Ed", an 8-byte key
// id and the 32-byte Ed25519 key. A signature file is four lines: an untrusted comment; the
// Base64 of the algorithm ("ED": the signed message is the BLAKE2b-512 digest of the file,
// "Ed": the legacy form, the file itself), the signer's key id and the 64-byte signature; the
// line "trusted comment: ..."; and the Base64 of a second signature, over the first signature
// followed by the trusted comment's text. Both signatures must verify, and the key ids must
// agree. Lines may end in "\n" or "\r\n"; the last line end is optional. Comments are read as
// the tool reads them: a comment's text ends at its first CR, and a comment line holding a NUL
// or longer than the tool's buffer (1,023 bytes with its "\n" for the untrusted one, 8,191 for
// the trusted one) is refused.
//
// Every failure text names "signature" or "public key", so that a reader of the text alone can
// tell a refused update from a network failure. The texts are fixed words: facts taken from the
// files (key ids) go to the error's details, so that no digit run of theirs can make a refusal
// read like another kind of failure.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kovrix {

// The failures of this module; each message is followed by what is wrong.
inline constexpr ErrorRow kInvalidUpdatePublicKey{
    "invalid_update_public_key", "the updater public key is not a minisign public key: "};
inline constexpr ErrorRow kInvalidUpdateSignature{
    "invalid_update_signature", "the update signature is not a minisign signature: "};
// Another key's signature, or one that does not verify.
inline constexpr ErrorRow kUpdateSignatureMismatch{"update_signature_mismatch",
                                                   "the update signature "};

struct MinisignPublicKey {
  std::string key_id;  // 8 bytes, as the files carry them
  std::string key;     // 32 bytes
};

// The text of a public key file. Error: invalid_update_public_key.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// The verified trusted comment when `signature_file` is a valid minisign signature of `message`
// by `key`, in either form. Errors: invalid_update_signature (not a signature file),
// update_signature_mismatch (another key's signature, or a signature that does not verify).
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                    std::string_view message);

}  // namespace kovrix
