/*
 * Reaches the key pair over HTTP: the native helper holds it and signs, while this object keeps
 * its number there and a copy of the public key text.
 */
#include <stdexcept>

#include "support/minisign_tool.hpp"
#include "support/native_helper.hpp"

namespace kovrix::test {

MinisignTool::MinisignTool() {
  // The reply is the number, a line break, then the key file with its own line breaks.
  const auto answer = native::lines(native::call("POST", "/minisign"), 1);
  id_ = answer[0];
  public_key_file_ = answer[1];
}

MinisignTool::~MinisignTool() {
  try {
    native::call("DELETE", "/minisign/" + id_);
  } catch (const std::exception&) {
    // The helper's own end removes the key at the latest.
  }
}

std::string MinisignTool::public_key_file() const {
  return public_key_file_;
}

std::string MinisignTool::sign_bytes(std::string_view bytes, Form form,
                                     std::string_view trusted_comment) const {
  // The comment travels in the query and needs escaping; the bytes are the request body.
  return native::call("POST",
                      "/minisign/" + id_ +
                          "/sign?form=" + (form == Form::legacy ? "legacy" : "prehashed") +
                          "&comment=" + native::escaped(trusted_comment),
                      bytes);
}

}  // namespace kovrix::test
