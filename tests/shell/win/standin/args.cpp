/*
 * Implements the event objects handed to the shell: getters copy out what the constructor stored,
 * and setters leave the shell's choice in a public member. A Response splits its header text on
 * construction, and received() later turns it into the JSON of what the page gets. Deferrable
 * events share one path: take() hands out a Deferral, finish() runs the continuation or parks it
 * in a slot shared with that Deferral, and Complete() posts the call that runs it. finish() has to
 * follow the handlers, because it decides by whether take() was called.
 */
#include "args.hpp"

#include <cwctype>

#include "record.hpp"
#include "ui_queue.hpp"

namespace kovrix::standin {
namespace {

std::wstring trimmed(std::wstring_view text) {
  while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
  return std::wstring(text);
}

// Reads on from the stream's current position without rewinding. Read may deliver fewer bytes than
// asked for, so `got` sets how much is appended; a failure or a count of zero ends the loop.
std::string read_all(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  char buffer[16384];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

}  // namespace

HRESULT Request::get_Uri(LPWSTR* uri) {
  return out_text(uri_, uri);
}
HRESULT Request::get_Method(LPWSTR* method) {
  return out_text(L"GET", method);
}

// The headers come as CreateWebResourceResponse takes them: "Name: value" lines.
Response::Response(IStream* content, int status, const wchar_t* reason, const wchar_t* headers)
    : content_(content), status_(status), reason_(reason != nullptr ? reason : L"") {
  std::wstring_view rest = headers != nullptr ? headers : L"";
  while (!rest.empty()) {
    const size_t end = rest.find(L'\n');
    std::wstring_view line = rest.substr(0, end);
    // The last line may lack a newline: `end` is then npos, the line takes all that is left, and
    // an empty `rest` stops the loop.
    rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    const size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos) continue;
    headers_.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
}

Json Response::received() {
  Json headers = Json::array();
  for (const auto& [name, value] : headers_) {
    headers.push_back(Json::array({utf8(name.c_str()), utf8(value.c_str())}));
  }
  // The engine reads the stream from where the shell left it, as the runtime does.
  const std::string body = read_all(content_.Get());
  // Without a content stream the size is 0 and the body null, while an empty stream still goes
  // through keep_body().
  return {{"status", status_},
          {"reason", utf8(reason_.c_str())},
          {"headers", headers},
          {"size", body.size()},
          {"body", content_ ? Json(keep_body(body)) : Json(nullptr)}};
}

HRESULT Deferral::Complete() {
  if (!then_) return E_UNEXPECTED;  // completed twice
  auto then = std::move(then_);
  // A moved-from std::function is left in an unspecified state, and the check above needs it
  // empty.
  then_ = nullptr;
  // Posted, not called: a shell that completes inside its own handler returns first, so finish()
  // can still store the continuation.
  post(std::move(then));
  return S_OK;
}

HRESULT Deferrable::take(ICoreWebView2Deferral** out) {
  if (taken_) return E_UNEXPECTED;
  taken_ = true;
  // The lambda shares the slot rather than pointing at this object, so it sees what finish()
  // stores later.
  auto then = then_;
  return hand_out(make<Deferral>([then] {
                    if (*then) (*then)();
                  }),
                  out);
}
void Deferrable::finish(std::function<void()> then) {
  if (!taken_) {
    then();
    return;
  }
  *then_ = std::move(then);
}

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
  return out_value(context_, context);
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
  // Parsing with exceptions off turns bad JSON into a discarded value, which is no string either:
  // "hi" in quotes yields its text, {"a":1} yields E_INVALIDARG and a null `*text`.
  auto parsed = Json::parse(utf8(json_.c_str()), nullptr, false);
  if (!parsed.is_string()) return E_INVALIDARG;
  return out_text(utf16(parsed.get<std::string>()), text);
}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) {
  return out_text(uri_, uri);
}
HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* user) {
  return out_value(user_, user);
}
HRESULT NavigationStartingArgs::get_Cancel(BOOL* cancel) {
  return out_value(cancelled, cancel);
}
HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel) {
  cancelled = cancel != FALSE;
  return S_OK;
}
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* id) {
  return out_value(id_, id);
}

HRESULT NewWindowArgs::get_Uri(LPWSTR* uri) {
  return out_text(uri_, uri);
}
HRESULT NewWindowArgs::put_NewWindow(ICoreWebView2* view) {
  // The view itself is not kept, only whether one was given.
  new_window = view != nullptr;
  return S_OK;
}
HRESULT NewWindowArgs::put_Handled(BOOL value) {
  handled = value != FALSE;
  return S_OK;
}
HRESULT NewWindowArgs::get_Handled(BOOL* value) {
  return out_value(handled, value);
}
// Every new window the script asks for comes from the user's click.
HRESULT NewWindowArgs::get_IsUserInitiated(BOOL* user) {
  return out_value(true, user);
}
HRESULT NewWindowArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  return take(deferral);
}

HRESULT DialogArgs::get_Uri(LPWSTR* uri) {
  return out_text(uri_, uri);
}
HRESULT DialogArgs::get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) {
  return out_value(kind_, kind);
}
HRESULT DialogArgs::get_Message(LPWSTR* message) {
  return out_text(message_, message);
}
HRESULT DialogArgs::Accept() {
  accepted = true;
  return S_OK;
}
HRESULT DialogArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  return take(deferral);
}

}  // namespace kovrix::standin
