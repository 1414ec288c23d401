#include "shell/win32/app_origin.hpp"

#include <shlwapi.h>

#include <string>

#include "base/url.hpp"
#include "platform/win32.hpp"
#include "shell/app_assets.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/engine_text.hpp"

namespace kovrix::shell {
namespace {

constexpr std::string_view kAppHost = "app.kovrix.localhost";

std::wstring response_headers(const char* mime) {
  // With nosniff the engine checks the type in these headers: without it a style sheet is
  // dropped, as in the other engine.
  return platform::win32::widen("Content-Type: " + std::string(mime) +
                                "\r\nContent-Security-Policy: " + content_security_policy() +
                                "\r\nX-Content-Type-Options: nosniff");
}

}  // namespace

bool is_app_origin(std::string_view uri) {
  const auto url = parse_url(uri);
  return url && url->scheme == "https" && url->host == kAppHost && !url->port &&
         url->username.empty() && url->password.empty();
}

HRESULT serve_app_request(ICoreWebView2Environment* environment,
                          ICoreWebView2WebResourceRequestedEventArgs* args) {
  com::Ptr<ICoreWebView2WebResourceRequest> request;
  if (HRESULT hr = args->get_Request(request.put()); FAILED(hr)) return hr;
  const std::string uri = take_text([&](LPWSTR* out) { return request->get_Uri(out); });
  AssetResponse asset{403, "Forbidden", "text/plain", "not the application's origin"};
  if (is_app_origin(uri)) asset = app_asset(parse_url(uri)->pathname());
  // The stream copies the bytes; the engine reads it after this handler has returned.
  com::Ptr<IStream> body = com::Ptr<IStream>::adopt(::SHCreateMemStream(
      reinterpret_cast<const BYTE*>(asset.body.data()), static_cast<UINT>(asset.body.size())));
  if (!body) return E_OUTOFMEMORY;
  com::Ptr<ICoreWebView2WebResourceResponse> response;
  const std::wstring reason = platform::win32::widen(asset.reason);
  if (HRESULT hr = environment->CreateWebResourceResponse(body.get(), asset.status, reason.c_str(),
                                                          response_headers(asset.mime).c_str(),
                                                          response.put());
      FAILED(hr)) {
    return hr;
  }
  return args->put_Response(response.get());
}

}  // namespace kovrix::shell
