// Bundles whose files exist on disk, for the operations that copy them into a target (the
// fixture's bundles carry only metadata). Their provenance is the one a state manifest may
// record, so what prepare writes reads back.
#pragma once

#include <filesystem>
#include <string>

#include "install/fixture.hpp"

namespace kovrix::install::test {

// Writes `files` to <parent>/plugin-bundle-<version> and answers the bundle of exactly them.
bundle::VerifiedBundle disk_bundle(const std::filesystem::path& parent, const FileSet& files,
                                   const std::string& version = "1.2.0");

// Every regular file below `root` (service folder included), by '/'-separated path.
FileSet files_below(const std::filesystem::path& root);

}  // namespace kovrix::install::test
