// The release manifest reader and its contract, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/release_manifest.hpp"

namespace {

const kovrix::content::ContentUpdateSettings& settings() {
  static const auto built = [] {
    auto config = kovrix::content::ContentFeedConfig::compiled();
    config.origin = "https://kovrix.app";
    auto s = kovrix::content::build_content_settings("/nonexistent", config);
    if (!s) std::abort();
    return std::move(*s);
  }();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto release = kovrix::content::parse_release_manifest(bytes);
  if (!release) return 0;
  // What was read must read back the same from its own JSON form.
  const auto again = kovrix::content::parse_release_manifest(kovrix::content::to_json(*release).dump());
  if (!again || kovrix::content::to_json(*again) != kovrix::content::to_json(*release)) std::abort();
  (void)kovrix::content::validate_release(settings(), *release);
  return 0;
}
