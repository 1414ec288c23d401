/*
 * Serves the user interface to WebKit from resources compiled into the program, under a URI scheme
 * of its own. register_app_scheme must run before a page of that scheme is loaded: it registers
 * the resources and names serve_asset as the handler. Each request is then checked against the one
 * accepted origin, looked up among the resources and answered through respond, which puts the
 * content security policy on found and missing files alike.
 */
#include "shell/app_origin.hpp"

#include <array>
#include <memory>
#include <utility>

#include <gio/gio.h>

#include "config.hpp"

// Generated from ui/ (and, in test builds, the probe page) by glib-compile-resources.
extern "C" void kovrix_ui_register_resource(void);
#ifdef KOVRIX_TEST_HOOKS
extern "C" void kovrix_probe_register_resource(void);
#endif

namespace kovrix::shell {
namespace {

// The host that is_app_origin demands, and the resource folder serve_asset puts in front of each
// request path.
constexpr const char* kAppHost = "app";
constexpr const char* kResourceRoot = "/ui";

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

// The first matching extension wins. The dot is part of the match, so "/main.mjs" does not match
// ".js". The comparison is case-sensitive, and an unknown ending is served as plain bytes.
const char* mime_type_of(std::string_view path) {
  for (const auto& m : kMimeTypes) {
    if (path.ends_with(m.extension)) return m.type;
  }
  return "application/octet-stream";
}

// The caller keeps its reference to `body`; the stream holds its own for as long as WebKit reads.
// The stream and the response are released here once the request has been finished with them.
void respond(WebKitURISchemeRequest* request, GBytes* body, int status, const char* mime) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              content_security_policy().c_str());
  // With nosniff WebKit checks the type in these headers: without it a style sheet is dropped.
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A refused request is finished with an error rather than dropped, since WebKit waits for an
  // answer to each request.
  if (!is_app_origin(uri) || path == nullptr || path[0] != '/') {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                        "not the application's origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The path keeps its leading slash, which the check above ensures: "/index.html" is looked up as
  // "/ui/index.html".
  std::string resource_path = std::string(kResourceRoot) + path;
  if (GBytes* body =
          g_resources_lookup_data(resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
    respond(request, body, 200, mime_type_of(path));
    g_bytes_unref(body);
    return;
  }
  // The bytes are static and not copied; 9 is the length of the text without its terminator.
  GBytes* body = g_bytes_new_static("not found", 9);
  respond(request, body, 404, "text/plain");
  g_bytes_unref(body);
}

}  // namespace

// Pages may load from their own origin, with two additions: images from data: URIs and connections
// to one further origin. That origin is the configured override or, when it is empty, https with
// the configured host. Inline styles are allowed, inline scripts are not.
std::string content_security_policy() {
  std::string maker_origin = config::kOriginOverride;
  if (maker_origin.empty()) maker_origin = std::string("https://") + config::kHost;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; connect-src 'self' " +
         maker_origin;
}

// Compares the parsed parts rather than a text prefix, so a host such as "app.example" does not
// pass for "app". A port or user information makes it another origin: "app:8080" is refused, and
// so is text that does not parse.
bool is_app_origin(std::string_view uri) {
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return false;
  bool same = g_strcmp0(g_uri_get_scheme(parsed), kAppScheme) == 0 &&
              g_strcmp0(g_uri_get_host(parsed), kAppHost) == 0 && g_uri_get_port(parsed) == -1 &&
              g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return same;
}

void register_app_scheme(WebKitWebContext* context) {
  // Called explicitly so that the resources are in place before serve_asset looks anything up;
  // without them each path would be answered with 404.
  kovrix_ui_register_resource();
#ifdef KOVRIX_TEST_HOOKS
  kovrix_probe_register_resource();
#endif
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marked secure so that WebKit does not treat content from this scheme as mixed content, and
  // CORS-enabled so that cross-origin rules can be applied to requests for it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace kovrix::shell
