#include "args.hpp"

#include <cwchar>
#include <cwctype>

#include "record.hpp"
#include "ui_queue.hpp"

namespace kovrix::standin {
namespace {

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && _wcsnicmp(a.data(), b.data(), a.size()) == 0;
}

const std::wstring* find_header(const Headers& headers, LPCWSTR name) {
  for (const auto& [each, value] : headers) {
    if (same_name(each, name)) return &value;
  }
  return nullptr;
}

HRESULT iterate(Headers headers, ICoreWebView2HttpHeadersCollectionIterator** out) {
  if (out == nullptr) return E_POINTER;
  *out = make<HeaderIterator>(std::move(headers)).Detach();
  return S_OK;
}

HRESULT named(const Headers& headers, LPCWSTR name,
              ICoreWebView2HttpHeadersCollectionIterator** out) {
  Headers found;
  for (const auto& header : headers) {
    if (same_name(header.first, name)) found.push_back(header);
  }
  return iterate(std::move(found), out);
}

HRESULT out_bool(bool value, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

std::wstring trimmed(std::wstring_view text) {
  while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
  return std::wstring(text);
}

std::string read_all(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  char buffer[16384];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

}  // namespace

Headers parse_headers(const wchar_t* text) {
  Headers headers;
  std::wstring_view rest = text != nullptr ? text : L"";
  while (!rest.empty()) {
    const size_t end = rest.find(L'\n');
    std::wstring_view line = rest.substr(0, end);
    rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    const size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos) continue;
    headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return headers;
}

Json headers_json(const Headers& headers) {
  Json list = Json::array();
  for (const auto& [name, value] : headers) {
    list.push_back(Json::array({utf8(name.c_str()), utf8(value.c_str())}));
  }
  return list;
}

HRESULT HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
  if (at_ >= headers_.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  if (HRESULT result = out_text(headers_[at_].first, name); FAILED(result)) return result;
  return out_text(headers_[at_].second, value);
}
HRESULT HeaderIterator::get_HasCurrentHeader(BOOL* has) {
  return out_bool(at_ < headers_.size(), has);
}
HRESULT HeaderIterator::MoveNext(BOOL* has) {
  if (at_ < headers_.size()) ++at_;
  return out_bool(at_ < headers_.size(), has);
}

HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  headers.emplace_back(name, value);
  return S_OK;
}
HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* has) {
  return out_bool(find_header(headers, name) != nullptr, has);
}
HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  const std::wstring* found = find_header(headers, name);
  return found != nullptr ? out_text(*found, value) : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}
HRESULT ResponseHeaders::GetHeaders(LPCWSTR name,
                                    ICoreWebView2HttpHeadersCollectionIterator** out) {
  return named(headers, name, out);
}
HRESULT ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) {
  return iterate(headers, out);
}

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  const std::wstring* found = find_header(headers, name);
  return found != nullptr ? out_text(*found, value) : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}
HRESULT RequestHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) {
  return named(headers, name, out);
}
HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* has) {
  return out_bool(find_header(headers, name) != nullptr, has);
}
HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
  RemoveHeader(name);
  headers.emplace_back(name, value);
  return S_OK;
}
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
  std::erase_if(headers, [&](const auto& header) { return same_name(header.first, name); });
  return S_OK;
}
HRESULT RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) {
  return iterate(headers, out);
}

Request::Request(std::wstring uri) : uri_(std::move(uri)), headers_(make<RequestHeaders>()) {}
HRESULT Request::get_Uri(LPWSTR* uri) {
  return out_text(uri_, uri);
}
HRESULT Request::put_Uri(LPCWSTR uri) {
  uri_ = uri;
  return S_OK;
}
HRESULT Request::get_Method(LPWSTR* method) {
  return out_text(method_, method);
}
HRESULT Request::put_Method(LPCWSTR method) {
  method_ = method;
  return S_OK;
}
HRESULT Request::get_Content(IStream** content) {
  return hand_out(content_, content);
}
HRESULT Request::put_Content(IStream* content) {
  content_ = content;
  return S_OK;
}
HRESULT Request::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
  return hand_out(headers_, headers);
}

Response::Response(IStream* content, int status, const wchar_t* reason, const wchar_t* headers)
    : content_(content),
      status_(status),
      reason_(reason != nullptr ? reason : L""),
      headers_(make<ResponseHeaders>()) {
  headers_->headers = parse_headers(headers);
}
HRESULT Response::get_Content(IStream** content) {
  return hand_out(content_, content);
}
HRESULT Response::put_Content(IStream* content) {
  content_ = content;
  return S_OK;
}
HRESULT Response::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
  return hand_out(headers_, headers);
}
HRESULT Response::get_StatusCode(int* status) {
  if (status == nullptr) return E_POINTER;
  *status = status_;
  return S_OK;
}
HRESULT Response::put_StatusCode(int status) {
  status_ = status;
  return S_OK;
}
HRESULT Response::get_ReasonPhrase(LPWSTR* reason) {
  return out_text(reason_, reason);
}
HRESULT Response::put_ReasonPhrase(LPCWSTR reason) {
  reason_ = reason;
  return S_OK;
}
Json Response::received() {
  // The engine reads the stream from where the shell left it, as the runtime does.
  const std::string body = read_all(content_.Get());
  return {{"status", status_},
          {"reason", utf8(reason_.c_str())},
          {"headers", headers_json(headers_->headers)},
          {"size", body.size()},
          {"body", content_ ? Json(keep_body(body)) : Json(nullptr)}};
}

HRESULT Deferral::Complete() {
  if (!then_) return E_UNEXPECTED;  // completed twice
  auto then = std::move(then_);
  then_ = nullptr;
  post(std::move(then));
  return S_OK;
}

HRESULT Deferrable::take(ICoreWebView2Deferral** out) {
  if (out == nullptr) return E_POINTER;
  if (taken_) return E_UNEXPECTED;
  taken_ = true;
  auto then = then_;
  *out = make<Deferral>([then] {
           if (*then) (*then)();
         }).Detach();
  return S_OK;
}
void Deferrable::finish(std::function<void()> then) {
  if (!taken_) {
    then();
    return;
  }
  *then_ = std::move(then);
}

ResourceRequestedArgs::ResourceRequestedArgs(std::wstring uri,
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
    : request_(make<Request>(std::move(uri))), context_(context) {}
HRESULT ResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
  return hand_out(request_, request);
}
HRESULT ResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** out) {
  return hand_out(response, out);
}
HRESULT ResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* value) {
  response = value;
  return S_OK;
}
HRESULT ResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  return take(deferral);
}
HRESULT ResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  if (context == nullptr) return E_POINTER;
  *context = context_;
  return S_OK;
}
HRESULT ResourceRequestedArgs::get_RequestedSourceKind(
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) {
  if (kind == nullptr) return E_POINTER;
  *kind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  return S_OK;
}

HRESULT MessageArgs::get_Source(LPWSTR* source) {
  return out_text(source_, source);
}
HRESULT MessageArgs::get_WebMessageAsJson(LPWSTR* json) {
  return out_text(json_, json);
}
HRESULT MessageArgs::TryGetWebMessageAsString(LPWSTR* text) {
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  auto parsed = Json::parse(utf8(json_.c_str()), nullptr, false);
  if (!parsed.is_string()) return E_INVALIDARG;
  return out_text(utf16(parsed.get<std::string>()), text);
}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) {
  return out_text(uri_, uri);
}
HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* user) {
  return out_bool(user_, user);
}
HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* redirected) {
  return out_bool(false, redirected);
}
HRESULT NavigationStartingArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) {
  if (headers == nullptr) return E_POINTER;
  *headers = make<RequestHeaders>().Detach();
  return S_OK;
}
HRESULT NavigationStartingArgs::get_Cancel(BOOL* cancel) {
  return out_bool(cancelled, cancel);
}
HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel) {
  cancelled = cancel != FALSE;
  return S_OK;
}
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* id) {
  if (id == nullptr) return E_POINTER;
  *id = id_;
  return S_OK;
}
HRESULT NavigationStartingArgs::get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* kind) {
  if (kind == nullptr) return E_POINTER;
  *kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  return S_OK;
}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* success) {
  return out_bool(
      error_ == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN && status_ >= 200 && status_ < 300, success);
}
HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* error) {
  if (error == nullptr) return E_POINTER;
  *error = error_;
  return S_OK;
}
HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* id) {
  if (id == nullptr) return E_POINTER;
  *id = id_;
  return S_OK;
}
HRESULT NavigationCompletedArgs::get_HttpStatusCode(int* status) {
  if (status == nullptr) return E_POINTER;
  *status = status_;
  return S_OK;
}

HRESULT NewWindowArgs::get_Uri(LPWSTR* uri) {
  return out_text(uri_, uri);
}
HRESULT NewWindowArgs::put_NewWindow(ICoreWebView2* view) {
  new_window = view != nullptr;
  return S_OK;
}
HRESULT NewWindowArgs::get_NewWindow(ICoreWebView2** view) {
  if (view == nullptr) return E_POINTER;
  *view = nullptr;
  return S_OK;
}
HRESULT NewWindowArgs::put_Handled(BOOL value) {
  handled = value != FALSE;
  return S_OK;
}
HRESULT NewWindowArgs::get_Handled(BOOL* value) {
  return out_bool(handled, value);
}
HRESULT NewWindowArgs::get_IsUserInitiated(BOOL* user) {
  return out_bool(true, user);
}
HRESULT NewWindowArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  return take(deferral);
}
HRESULT NewWindowArgs::get_Name(LPWSTR* name) {
  return out_text(L"_blank", name);
}

HRESULT DialogArgs::get_Uri(LPWSTR* uri) {
  return out_text(uri_, uri);
}
HRESULT DialogArgs::get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) {
  if (kind == nullptr) return E_POINTER;
  *kind = kind_;
  return S_OK;
}
HRESULT DialogArgs::get_Message(LPWSTR* message) {
  return out_text(message_, message);
}
HRESULT DialogArgs::Accept() {
  accepted = true;
  return S_OK;
}
HRESULT DialogArgs::get_DefaultText(LPWSTR* text) {
  return out_text(L"", text);
}
HRESULT DialogArgs::get_ResultText(LPWSTR* text) {
  return out_text(result_, text);
}
HRESULT DialogArgs::put_ResultText(LPCWSTR text) {
  result_ = text;
  return S_OK;
}
HRESULT DialogArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  return take(deferral);
}

}  // namespace kovrix::standin
