#include "shell/app_assets.hpp"

#include <array>

#include "config.hpp"

namespace kovrix::shell {
namespace {

struct MimeType {
  std::string_view extension;
  const char* type;
};

constexpr std::array kMimeTypes{
    MimeType{".html", "text/html"},      MimeType{".js", "text/javascript"},
    MimeType{".mjs", "text/javascript"}, MimeType{".css", "text/css"},
    MimeType{".svg", "image/svg+xml"},   MimeType{".png", "image/png"},
    MimeType{".woff2", "font/woff2"},    MimeType{".json", "application/json"},
    MimeType{".txt", "text/plain"},
};

const char* mime_type_of(std::string_view path) {
  for (const auto& m : kMimeTypes) {
    if (path.ends_with(m.extension)) return m.type;
  }
  return "application/octet-stream";
}

}  // namespace

std::string content_security_policy() {
  std::string maker_origin = config::kOriginOverride;
  if (maker_origin.empty()) maker_origin = std::string("https://") + config::kHost;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; connect-src 'self' " +
         maker_origin;
}

AssetResponse app_asset(std::string_view path) {
  if (auto body = find_compiled_asset(path)) return {200, "OK", mime_type_of(path), *body};
  return {404, "Not Found", "text/plain", "not found"};
}

}  // namespace kovrix::shell
