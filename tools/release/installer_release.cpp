#include "installer_release.hpp"

#include "base/encoding.hpp"
#include "base/json.hpp"
#include "content/installer_update.hpp"

namespace kovrix::tools {
namespace {

// Every refusal of this tool, followed by what is refused.
constexpr ErrorRow kUnknownPlatform{"installer_release_refused",
                                    "The installer is built for no platform named "};
constexpr ErrorRow kMergeIntoNoRelease{"installer_release_refused",
                                       "The document to merge into is no release document"};
constexpr ErrorRow kMergeIntoOtherVersion{"installer_release_refused",
                                          "The document to merge into is for another version: "};
// The installer's own reader refuses the document; its code and message follow.
constexpr ErrorRow kRefusedByInstaller{"installer_release_refused",
                                       "The installer would refuse this release: "};

}  // namespace

Result<std::string> installer_release_document(const InstallerReleaseRequest& request) {
  // The platforms the installer is built for, as each build names its own.
  if (request.platform != "linux-x86_64" && request.platform != "windows-x86_64") {
    return kUnknownPlatform.fail(request.platform);
  }
  Json platform = Json::object();
  platform["url"] = request.url;
  platform["signature"] = base64_encode(request.minisig);
  Json platforms = Json::object();
  if (request.merge_into) {
    auto earlier = parse_json(*request.merge_into);
    if (!earlier || !earlier->is_object() || !(*earlier)["platforms"].is_object()) {
      return kMergeIntoNoRelease.fail();
    }
    if ((*earlier)["version"] != request.version) {
      return kMergeIntoOtherVersion.fail((*earlier)["version"].dump());
    }
    platforms = (*earlier)["platforms"];
  }
  platforms[request.platform] = std::move(platform);
  Json document = Json::object();
  document["version"] = request.version;
  document["notes"] = request.notes;
  document["pub_date"] = request.pub_date;
  document["platforms"] = platforms;
  std::string text = to_pretty_json(document) + "\n";
  for (const auto& [name, entry] : platforms.items()) {
    if (auto read = content::parse_installer_release(text, name); !read) {
      return kRefusedByInstaller.fail(read.error().code + ": " + read.error().message);
    }
  }
  return text;
}

}  // namespace kovrix::tools
