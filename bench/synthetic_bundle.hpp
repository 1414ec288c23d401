// The large bundle the benchmarks measure: 400 files of about 24 MiB in all, the same bytes on
// every run.
#pragma once

#include <filesystem>

#include "base/error.hpp"
#include "bundle_builder.hpp"

namespace kovrix::bench {

// Writes `plugin-bundle` and its manifest into `parent`: the ten fixed files, 13 skills of 15
// files and 195 Claude project files, sizes spread from half to one and a half times the mean.
Result<tools::BundlePaths> write_synthetic_bundle(const std::filesystem::path& parent);

}  // namespace kovrix::bench
