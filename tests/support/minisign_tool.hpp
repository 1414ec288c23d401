// A throw-away key pair of the real `minisign` tool, for tests of update signatures: keys and
// signatures come from the tool itself, never from the code under test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/paths.hpp"

namespace kovrix::test {

class MinisignTool {
 public:
  MinisignTool();  // a fresh key pair without a password

  // The public key file's text, and its Base64 as the installer stores it.
  std::string public_key_file() const;
  std::string public_key_base64() const;

  enum class Form { prehashed, legacy };
  // The signature file's text for `file`.
  std::string sign(const std::filesystem::path& file, Form form = Form::prehashed,
                   std::string_view trusted_comment = "test release") const;
  std::string sign_bytes(std::string_view bytes, Form form = Form::prehashed,
                         std::string_view trusted_comment = "test release") const;

 private:
  TempDir dir_;
};

}  // namespace kovrix::test
