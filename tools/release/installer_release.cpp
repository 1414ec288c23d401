#include "installer_release.hpp"

#include "base/encoding.hpp"
#include "base/json.hpp"
#include "content/installer_update.hpp"

namespace kovrix::tools {

Result<std::string> installer_release_document(const InstallerReleaseRequest& request) {
  // The platforms the installer is built for, as each build names its own.
  if (request.platform != "linux-x86_64" && request.platform != "windows-x86_64") {
    return fail("installer_release_refused", "The installer is built for no platform named ",
                request.platform);
  }
  Json platform = Json::object();
  platform["url"] = request.url;
  platform["signature"] = base64_encode(request.minisig);
  Json platforms = Json::object();
  if (request.merge_into) {
    auto earlier = parse_json(*request.merge_into);
    if (!earlier || !earlier->is_object() || !(*earlier)["platforms"].is_object()) {
      return fail("installer_release_refused", "The document to merge into is no release document",
                  "");
    }
    if ((*earlier)["version"] != request.version) {
      return fail(
          "installer_release_refused",
          "The document to merge into is for another version: ", (*earlier)["version"].dump());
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
      return fail("installer_release_refused", "The installer would refuse this release: ",
                  read.error().code + ": " + read.error().message);
    }
  }
  return text;
}

}  // namespace kovrix::tools
