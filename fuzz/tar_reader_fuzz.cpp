// The tar reader on arbitrary decompressed streams (and the same bytes as a gzip stream): it
// never hands out more data than there is, and a short read is always followed by an error.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/tar_reader.hpp"

namespace {

// Reads every entry's data up to a bound; answers the data bytes handed out.
std::uint64_t drain(kovrix::content::TarReader reader) {
  std::array<char, 4096> buffer;
  std::uint64_t handed_out = 0;
  for (;;) {
    const auto next = reader.next();
    if (!next || !*next) return handed_out;
    std::uint64_t left = std::min<std::uint64_t>((*next)->size, 1 << 20);
    while (left > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      const auto got = reader.read({buffer.data(), want});
      if (!got) return handed_out;
      if (*got > want) std::abort();
      handed_out += *got;
      if (*got < want) {
        if (reader.next()) std::abort();
        return handed_out;
      }
      left -= want;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (drain(kovrix::content::TarReader::plain(bytes)) > size) std::abort();
  (void)drain(kovrix::content::TarReader::gzip(bytes));
  return 0;
}
