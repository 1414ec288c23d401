/*
 * Members that need no platform code: the Base64 covers the whole public key file, and a file is
 * signed through sign_bytes.
 */
#include "support/minisign_tool.hpp"

#include "base/encoding.hpp"

namespace kovrix::test {

std::string MinisignTool::public_key_base64() const {
  return base64_encode(public_key_file());
}

std::string MinisignTool::sign(const std::filesystem::path& file, Form form,
                               std::string_view trusted_comment) const {
  return sign_bytes(read_text(file), form, trusted_comment);
}

}  // namespace kovrix::test
