/*
 * Decides whether a document may load a URI under the policy its response carried. The constructor
 * parses the header into lower-case directive names and sources, and refusal() picks the directive
 * for the kind of load and tries its sources one by one through allows(). Both sides are compared
 * in lower case, which origin_of() ensures for URIs.
 */
#include "content_policy.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kovrix::standin {
namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative char values, which
  // UTF-8 bytes can be.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

const char* directive_of(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  switch (context) {
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT:
      return "script-src";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET:
      return "style-src";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE:
      return "img-src";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT:
      return "font-src";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA:
      return "media-src";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH:
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST:
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE:
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET:
      return "connect-src";
    default:
      return "default-src";
  }
}

bool allows(const std::string& source, const std::string& document, const std::string& uri) {
  const std::string target = lower(uri);
  // `document` is already an origin here; origin_of() returns an origin unchanged.
  if (source == "'self'") return origin_of(target) == origin_of(document);
  if (source == "*") return target.starts_with("http:") || target.starts_with("https:");
  if (source.ends_with(":")) return target.starts_with(source);
  if (source.starts_with("'")) return false;  // 'none', nonces, hashes: nothing here
  return origin_of(target) == source;
}

}  // namespace

std::string origin_of(const std::string& uri) {
  const std::string text = lower(uri);
  const size_t scheme = text.find("://");
  // "data:text/plain,x" gives "data:"; with no colon at all npos + 1 wraps to 0 and the result is
  // empty.
  if (scheme == std::string::npos) return text.substr(0, text.find(':') + 1);
  return text.substr(0, text.find_first_of("/?#", scheme + 3));
}

ContentPolicy::ContentPolicy(const Json& response) {
  if (!response.contains("headers")) return;
  for (const auto& header : response["headers"]) {
    if (lower(header[0].get<std::string>()) != "content-security-policy") continue;
    std::istringstream directives(header[1].get<std::string>());
    for (std::string directive; std::getline(directives, directive, ';');) {
      std::istringstream words(directive);
      std::string name;
      if (!(words >> name)) continue;
      // Creates the entry even when no sources follow, and such a directive refuses every load it
      // governs.
      auto& sources = directives_[lower(name)];
      for (std::string source; words >> source;) sources.push_back(lower(source));
    }
  }
}

std::optional<std::string> ContentPolicy::refusal(const std::wstring& document,
                                                  const std::wstring& uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
  if (directives_.empty()) return std::nullopt;
  std::string directive = directive_of(context);
  // A specific directive replaces default-src instead of adding to it: under "default-src 'self';
  // img-src data:" an image from the page's own origin is refused by img-src, while a font falls
  // back to default-src.
  if (!directives_.contains(directive)) directive = "default-src";
  const auto found = directives_.find(directive);
  if (found == directives_.end()) return std::nullopt;
  const std::string page = origin_of(utf8(document.c_str()));
  const std::string target = utf8(uri.c_str());
  if (std::ranges::any_of(found->second,
                          [&](const std::string& s) { return allows(s, page, target); })) {
    return std::nullopt;
  }
  return directive;
}

}  // namespace kovrix::standin
