// kovrix-release: the maker's release tool.
//   content:   the files of one content-feed release, from a bundle and the content-signing key
//              (never printed); prints what it wrote.
//   installer: the installer updater's release document for one signed package, written to
//              --out or printed.
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/encoding.hpp"
#include "base/time.hpp"
#include "config.hpp"
#include "content/settings.hpp"
#include "installer_release.hpp"
#include "release_writer.hpp"

namespace {

// Goes to standard error with exit code 2 when the command or its options do not parse. An option
// added here must also join the name lists in main, or parse_options refuses it.
constexpr const char* kUsage =
    "usage: kovrix-release content --bundle <folder> --key <private-key.pem> --out <folder>\n"
    "                      [--origin <https-origin>] [--published-at <rfc3339>]\n"
    "                      [--min-installer-version <semver>] [--key-id <id>]\n"
    "       The bundle folder holds plugin-bundle-files.json and plugin-bundle/.\n"
    "       kovrix-release installer --version <semver> --url <package https url>\n"
    "                      --signature <package.minisig> [--notes <text>]\n"
    "                      [--pub-date <rfc3339>] [--out <latest.json>]\n"
    "                      [--platform linux-x86_64|windows-x86_64] [--merge <latest.json>]\n"
    "       The package of windows-x86_64 is the signed setup (scripts/package-windows).\n";

using Options = std::map<std::string, std::string, std::less<>>;

// "--name value" pairs, each name once, each one of `known`; every one of `required` present.
std::optional<Options> parse_options(int argc, char** argv, const std::set<std::string_view>& known,
                                     const std::set<std::string_view>& required) {
  Options options;
  // Starts at 2 because argv[0] is the program and argv[1] the command, and steps over a name and
  // its value together.
  for (int i = 2; i < argc; i += 2) {
    const std::string_view name = argv[i];
    // A name with no value after it is refused, so argv[i + 1] below is in range. The value itself
    // is not inspected: in "--out --key", "--key" becomes the value of out.
    if (!name.starts_with("--") || i + 1 >= argc || !known.contains(name.substr(2)) ||
        options.contains(name.substr(2))) {
      return std::nullopt;
    }
    options.emplace(name.substr(2), argv[i + 1]);
  }
  // Absence is the only test here: a required option given as an empty string still passes.
  for (const auto name : required) {
    if (!options.contains(name)) return std::nullopt;
  }
  return options;
}

// The fallback is an ordinary argument, so callers compute it even when the option is present; an
// option given as an empty string wins over the fallback.
std::string value_or(const Options& options, std::string_view name, std::string fallback) {
  const auto it = options.find(name);
  return it == options.end() ? std::move(fallback) : it->second;
}

// Rounds down to whole seconds so that no fraction is left, then widens back to nanoseconds for
// the formatter.
std::string now_rfc3339() {
  return kovrix::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
}

// Turns a refusal into exit code 1, which keeps it apart from the 2 that main returns for bad
// usage.
int refused(const kovrix::InstallerError& error) {
  std::cerr << "kovrix-release: " << error.code << ": " << error.message << "\n";
  return 1;
}

int content_release(const Options& options) {
  const auto compiled = kovrix::content::ContentFeedConfig::compiled();
  // The at() calls cannot throw, because main lists bundle, key and out as required. The optional
  // values fall back to the compiled feed settings, the tool's own version and the current time.
  const kovrix::tools::ReleaseRequest request{
      .bundle_parent = options.at("bundle"),
      .private_key_pem = options.at("key"),
      .output_folder = options.at("out"),
      .origin = value_or(options, "origin", compiled.origin),
      .published_at = value_or(options, "published-at", now_rfc3339()),
      .min_installer_version = value_or(options, "min-installer-version", kovrix::config::kVersion),
      .key_id = value_or(options, "key-id", compiled.key_id),
  };
  const auto written = kovrix::tools::write_release(request);
  if (!written) return refused(written.error());
  std::cout << kovrix::path_bytes(written->archive) << "\n"
            << kovrix::path_bytes(written->manifest) << "\n";
  return 0;
}

int installer_release(const Options& options) {
  std::ifstream signature_file(options.at("signature"), std::ios::binary);
  if (!signature_file) {
    std::cerr << "kovrix-release: cannot read " << options.at("signature") << "\n";
    return 1;
  }
  const std::string minisig{std::istreambuf_iterator<char>(signature_file), {}};
  // Stays empty without --merge, which is different from holding the text of an empty file.
  std::optional<std::string> merge_into;
  if (const auto merge = options.find("merge"); merge != options.end()) {
    std::ifstream earlier(merge->second, std::ios::binary);
    if (!earlier) {
      std::cerr << "kovrix-release: cannot read " << merge->second << "\n";
      return 1;
    }
    // The earlier document is read whole and its stream closed before --out is opened below, so
    // --merge and --out may name the same file.
    merge_into.emplace(std::istreambuf_iterator<char>(earlier), std::istreambuf_iterator<char>());
  }
  const auto document = kovrix::tools::installer_release_document({
      .version = options.at("version"),
      .notes = value_or(options, "notes", ""),
      .pub_date = value_or(options, "pub-date", now_rfc3339()),
      .url = options.at("url"),
      .minisig = minisig,
      .platform = value_or(options, "platform", "linux-x86_64"),
      .merge_into = std::move(merge_into),
  });
  // A refused document returns before --out is opened, so an existing file there keeps its
  // content.
  if (!document) return refused(document.error());
  const auto out = options.find("out");
  if (out == options.end()) {
    std::cout << *document;
    return 0;
  }
  // Replaces an existing file, unlike the content command, whose files must be new.
  std::ofstream file(out->second, std::ios::binary | std::ios::trunc);
  file << *document;
  // One test covers opening, writing and flushing: writing to a stream that failed to open also
  // leaves it failed.
  if (!file.flush()) {
    std::cerr << "kovrix-release: cannot write " << out->second << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments the command is empty, matches neither branch and ends at the usage text.
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "content") {
    const auto options = parse_options(
        argc, argv,
        {"bundle", "key", "out", "origin", "published-at", "min-installer-version", "key-id"},
        {"bundle", "key", "out"});
    // Options that do not parse fall through to the usage text, as an unknown command does.
    if (options) return content_release(*options);
  } else if (command == "installer") {
    const auto options = parse_options(
        argc, argv,
        {"version", "url", "signature", "notes", "pub-date", "out", "platform", "merge"},
        {"version", "url", "signature"});
    if (options) return installer_release(*options);
  }
  std::cerr << kUsage;
  return 2;
}
