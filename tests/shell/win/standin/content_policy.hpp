// The part of a document's Content-Security-Policy the engine applies to the document's own
// loads: for each kind of load its directive (default-src when it has none), and of a
// directive's sources 'self', 'none', "*", schemes ("data:") and plain origins. A document
// without a policy may load anything.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "com.hpp"

namespace kovrix::standin {

class ContentPolicy {
 public:
  ContentPolicy() = default;
  // From a recorded response: its "headers" as [name, value] pairs.
  explicit ContentPolicy(const Json& response);

  // Why the document at `document` may not load `uri` as `context`; nullopt when it may.
  std::optional<std::string> refusal(const std::wstring& document, const std::wstring& uri,
                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;

 private:
  std::map<std::string, std::vector<std::string>> directives_;
};

// "scheme://host[:port]" of a URI, in lower case.
std::string origin_of(const std::string& uri);

}  // namespace kovrix::standin
