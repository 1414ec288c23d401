// A throw-away key pair of the real `minisign` tool, for tests of update signatures: keys and
// signatures come from the tool itself, never from the code under test. Under wine the tool
// runs on the build machine, through the native helper (native_helper.hpp).
#pragma once

#include <filesystem>
#include <optional>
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

#ifndef _WIN32
  // Files the tool never writes need its secret key, which under wine stays with the helper.
  // `signature_file` with its third line replaced by `trusted_line` (raw bytes, line end
  // included) and its fourth by this key's signature over the first signature followed by
  // `signed_comment`: files the tool never writes, for comparing readers with it.
  std::string with_trusted_comment(std::string_view signature_file, std::string_view trusted_line,
                                   std::string_view signed_comment) const;
  // The tool's own verdict on `signature_file` for `bytes`: the trusted comment it prints, or
  // nullopt when it refuses.
  std::optional<std::string> tool_verifies(std::string_view bytes,
                                           std::string_view signature_file) const;
#endif

 private:
#ifdef _WIN32
  std::string id_;  // the key pair's number in the helper
  std::string public_key_file_;
#else
  TempDir dir_;
#endif
};

}  // namespace kovrix::test
