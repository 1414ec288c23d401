// Strict Base64: every accepted text is the one canonical encoding of what it decodes to, and
// every byte string survives encoding and decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/encoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = kovrix::base64_decode(input)) {
    if (kovrix::base64_encode(*decoded) != input) std::abort();
  }
  const auto round = kovrix::base64_decode(kovrix::base64_encode(input));
  if (!round || *round != input) std::abort();
  return 0;
}
