// Signature files and public keys from arbitrary bytes: never accepted for a message they do
// not sign, never a crash, and the key checks always come first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/signature.hpp"

namespace {

// RFC 8032 TEST 1: the empty message.
constexpr std::string_view kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // As a signature file for a message it cannot sign (the key's own text).
  if (kovrix::content::verify_content_signature(kKey, kKey, input)) std::abort();
  // As a public key with a malformed signature file: only key errors or the format error.
  const auto as_key = kovrix::content::verify_content_signature(input, "", "!");
  if (as_key || (as_key.error().code != "invalid_content_public_key" &&
                 as_key.error().message != "Подпись обновления имеет неверный формат.")) {
    std::abort();
  }
  (void)kovrix::content::trim_unicode_space(input);
  return 0;
}
