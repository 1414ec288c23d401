// The one record shape both the overall bundle digest and the two tree digests are built from:
// the name's UTF-8 bytes, 0x00, the size in decimal ASCII, 0x00, the payload, 0x00. The overall
// digest feeds file contents as payload; the tree digests feed the declared digest text.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/crypto.hpp"

namespace kovrix::bundle {

void feed_digest_record(Sha256& digest, std::string_view name, std::uint64_t size,
                        std::string_view payload);

}  // namespace kovrix::bundle
