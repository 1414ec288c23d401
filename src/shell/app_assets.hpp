// The page's compiled-in files as every engine serves them from the app's own origin: the
// answer to a path, its type, and the Content-Security-Policy each response carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovrix::shell {

// The policy every page response carries; connect-src also names the maker's HTTPS origin.
std::string content_security_policy();

struct AssetResponse {
  int status = 404;
  const char* reason = "Not Found";
  const char* mime = "text/plain";
  std::string_view body;
};

// `path` is the request's path below the origin, starting with "/" (no query, no fragment).
// A file of the page answers 200 with its type; anything else 404 "not found".
AssetResponse app_asset(std::string_view path);

// The compiled-in file at `path` below the page's root ("/index.html"); each engine's build
// compiles the files in its own way. The bytes live as long as the process.
std::optional<std::string_view> find_compiled_asset(std::string_view path);

}  // namespace kovrix::shell
