/*
 * Answers the page's requests from resources compiled into the executable. register_app_scheme
 * registers the resources and then the handler; WebKit calls serve_asset for a request, which
 * checks the origin and passes the asset for the path to respond, where status, type and policy
 * headers are attached. is_app_origin is also the test the navigation guard uses.
 */
#include "shell/gtk/app_origin.hpp"

#include <string>

#include <gio/gio.h>

#include "shell/app_assets.hpp"

// Generated from ui/ (and, in test builds, the probe page) by glib-compile-resources.
extern "C" void kovrix_ui_register_resource(void);
#ifdef KOVRIX_TEST_HOOKS
extern "C" void kovrix_probe_register_resource(void);
#endif

namespace kovrix::shell {
namespace {

constexpr const char* kAppHost = "app";
constexpr const char* kResourceRoot = "/ui";

void respond(WebKitURISchemeRequest* request, const AssetResponse& asset) {
  // The body is compiled in and outlives every response.
  GBytes* body = g_bytes_new_static(asset.body.data(), asset.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  // The stream holds its own reference to the bytes.
  g_bytes_unref(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
  webkit_uri_scheme_response_set_status(response, asset.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              content_security_policy().c_str());
  // With nosniff WebKit checks the type in these headers: without it a style sheet is dropped.
  soup_message_headers_append(headers, "Content-Type", asset.mime);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it needs of the response, so the references made here are given back.
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The handler is registered for the whole scheme, not for one host, so the host is checked here.
  // The path must start with a slash because it is appended to the resource root as it stands.
  if (!is_app_origin(uri) || path == nullptr || path[0] != '/') {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                        "not the application's origin");
    webkit_uri_scheme_request_finish_error(request, error);
    // The error still belongs to this function after the call.
    g_error_free(error);
    return;
  }
  respond(request, app_asset(path));
}

}  // namespace

std::optional<std::string_view> find_compiled_asset(std::string_view path) {
  // The path brings its own leading slash: "/index.html" becomes "/ui/index.html".
  const std::string resource_path = std::string(kResourceRoot) + std::string(path);
  GBytes* bytes =
      g_resources_lookup_data(resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return std::nullopt;
  // The resources are registered once, uncompressed, and never unregistered: their bytes are
  // the executable's own.
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The returned view outlives this reference only because the bytes are static; a compressed
  // resource would be unpacked into a buffer that is freed here.
  g_bytes_unref(bytes);
  return std::string_view(data, size);
}

bool is_app_origin(std::string_view uri) {
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return false;
  // A port of -1 means none was given, so app:80 fails on the port and me@app on the user info,
  // even though the host matches in both.
  bool same = g_strcmp0(g_uri_get_scheme(parsed), kAppScheme) == 0 &&
              g_strcmp0(g_uri_get_host(parsed), kAppHost) == 0 && g_uri_get_port(parsed) == -1 &&
              g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return same;
}

void register_app_scheme(WebKitWebContext* context) {
  // The resources come before the scheme, so that the first request can already find its file.
  kovrix_ui_register_resource();
#ifdef KOVRIX_TEST_HOOKS
  kovrix_probe_register_resource();
#endif
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace kovrix::shell
