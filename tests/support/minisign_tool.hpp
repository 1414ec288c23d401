// A throw-away key pair of the real `minisign` tool, for tests of update signatures: keys and
// signatures come from the tool itself, never from the code under test. Under wine the tool
// runs on the build machine, through the native helper (native_helper.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/paths.hpp"

namespace kovrix::test {

class MinisignTool {
 public:
  MinisignTool();  // a fresh key pair without a password
  ~MinisignTool();
  MinisignTool(const MinisignTool&) = delete;
  MinisignTool& operator=(const MinisignTool&) = delete;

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
#ifdef _WIN32
  std::string id_;  // the key pair's number in the helper
  std::string public_key_file_;
#else
  TempDir dir_;
#endif
};

}  // namespace kovrix::test
