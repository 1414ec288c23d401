// The public root certificates the download client trusts, compiled in at build time from
// Debian's Mozilla CA set, as concatenated PEM.
#pragma once

#include <string_view>

namespace kovrix::content {

std::string_view compiled_root_certificates();

}  // namespace kovrix::content
