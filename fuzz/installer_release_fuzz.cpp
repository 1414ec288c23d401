// The installer's release document (fetched before any signature check), on arbitrary bytes:
// what is taken is a SemVer that reads back from its own text and an HTTPS package URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/semver.hpp"
#include "content/installer_update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto release = kovrix::content::parse_installer_release(bytes);
  if (!release) return 0;
  const auto again = kovrix::parse_semver(release->version.to_string());
  if (!again || kovrix::compare_semver(*again, release->version) != 0) std::abort();
  if (!release->url.starts_with("https://")) std::abort();
  return 0;
}
