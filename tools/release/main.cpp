// kovrix-release: makes the files of one content-feed release from a bundle and the
// content-signing key. Prints what it wrote; never prints the key.
#include <chrono>
#include <iostream>
#include <map>
#include <string>

#include "base/time.hpp"
#include "config.hpp"
#include "content/settings.hpp"
#include "release_writer.hpp"

namespace {

constexpr const char* kUsage =
    "usage: kovrix-release --bundle <folder> --key <private-key.pem> --out <folder>\n"
    "                      [--origin <https-origin>] [--published-at <rfc3339>]\n"
    "                      [--min-installer-version <semver>] [--key-id <id>]\n"
    "The bundle folder holds plugin-bundle-files.json and plugin-bundle/.\n";

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (!name.starts_with("--") || i + 1 >= argc || options.contains(name.substr(2))) {
      std::cerr << kUsage;
      return 2;
    }
    options[name.substr(2)] = argv[i + 1];
  }
  for (const auto& [name, value] : options) {
    if (name != "bundle" && name != "key" && name != "out" && name != "origin" &&
        name != "published-at" && name != "min-installer-version" && name != "key-id") {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!options.contains("bundle") || !options.contains("key") || !options.contains("out")) {
    std::cerr << kUsage;
    return 2;
  }
  const auto compiled = kovrix::ContentFeedConfig::compiled();
  const auto value_or = [&](const std::string& name, std::string fallback) {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  };
  const kovrix::tools::ReleaseRequest request{
      .bundle_parent = options["bundle"],
      .private_key_pem = options["key"],
      .output_folder = options["out"],
      .origin = value_or("origin", compiled.origin),
      .published_at = value_or(
          "published-at",
          kovrix::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(
              std::chrono::system_clock::now()))),
      .min_installer_version = value_or("min-installer-version", kovrix::config::kVersion),
      .key_id = value_or("key-id", compiled.key_id),
  };
  const auto written = kovrix::tools::write_release(request);
  if (!written) {
    std::cerr << "kovrix-release: " << written.error().code << ": " << written.error().message
              << "\n";
    return 1;
  }
  std::cout << written->archive.string() << "\n" << written->manifest.string() << "\n";
  return 0;
}
