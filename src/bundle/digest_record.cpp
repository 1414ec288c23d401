/*
 * Appends one zero-delimited record to a running hash that the caller owns and finishes.
 */
#include "bundle/digest_record.hpp"

#include <string>

namespace kovrix::bundle {

void feed_digest_record(Sha256& digest, std::string_view name, std::uint64_t size,
                        std::string_view payload) {
  // The explicit length keeps the NUL; without it the view would be empty.
  static constexpr std::string_view kZero{"\0", 1};
  digest.update(name);
  digest.update(kZero);
  digest.update(std::to_string(size));
  digest.update(kZero);
  digest.update(payload);
  digest.update(kZero);
}

}  // namespace kovrix::bundle
