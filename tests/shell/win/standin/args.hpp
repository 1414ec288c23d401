// The objects the engine hands the shell with its events: requests and responses with their
// headers, deferrals, and one event-args class per event the stand-in raises. They keep what
// the shell set on them for the engine to read back and record.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com.hpp"

namespace kovrix::standin {

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

// "Name: value" lines as CreateWebResourceResponse takes them.
Headers parse_headers(const wchar_t* text);
Json headers_json(const Headers& headers);

class HeaderIterator
    : public ComObject<NotImplemented<ICoreWebView2HttpHeadersCollectionIterator>> {
 public:
  explicit HeaderIterator(Headers headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override;
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override;

 private:
  Headers headers_;
  size_t at_ = 0;
};

class ResponseHeaders : public ComObject<NotImplemented<ICoreWebView2HttpResponseHeaders>> {
 public:
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* has) override;
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** out) override;
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override;
  Headers headers;
};

class RequestHeaders : public ComObject<NotImplemented<ICoreWebView2HttpRequestHeaders>> {
 public:
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** out) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* has) override;
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override;
  Headers headers;
};

class Request : public ComObject<NotImplemented<ICoreWebView2WebResourceRequest>> {
 public:
  explicit Request(std::wstring uri);
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

 private:
  std::wstring uri_;
  std::wstring method_ = L"GET";
  ComPtr<IStream> content_;
  ComPtr<RequestHeaders> headers_;
};

class Response : public ComObject<NotImplemented<ICoreWebView2WebResourceResponse>> {
 public:
  Response(IStream* content, int status, const wchar_t* reason, const wchar_t* headers);
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;
  // What the page would receive: status, reason, headers and the body (kept beside the record).
  Json received();

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  ComPtr<ResponseHeaders> headers_;
};

// Runs its continuation once, when the shell completes it (or when the engine finds none was
// taken); the continuation reaches the engine from the message loop.
class Deferral : public ComObject<NotImplemented<ICoreWebView2Deferral>> {
 public:
  explicit Deferral(std::function<void()> then) : then_(std::move(then)) {}
  HRESULT STDMETHODCALLTYPE Complete() override;

 private:
  std::function<void()> then_;
};

// An event whose args may be deferred: finish() runs `then` at once unless the shell took a
// deferral, in which case it runs when that is completed.
class Deferrable {
 public:
  HRESULT take(ICoreWebView2Deferral** out);
  void finish(std::function<void()> then);

 private:
  std::shared_ptr<std::function<void()>> then_ = std::make_shared<std::function<void()>>();
  bool taken_ = false;
};

class ResourceRequestedArgs
    : public ComObject<NotImplemented<ICoreWebView2WebResourceRequestedEventArgs2>>,
      public Deferrable {
 public:
  ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;
  HRESULT STDMETHODCALLTYPE
  get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override;
  // The response the shell set, if any.
  ComPtr<ICoreWebView2WebResourceResponse> response;

 private:
  ComPtr<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

class MessageArgs : public ComObject<NotImplemented<ICoreWebView2WebMessageReceivedEventArgs2>> {
 public:
  MessageArgs(std::wstring source, std::wstring json)
      : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;

 private:
  std::wstring source_;
  std::wstring json_;
};

class NavigationStartingArgs
    : public ComObject<NotImplemented<ICoreWebView2NavigationStartingEventArgs3>> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, UINT64 id)
      : uri_(std::move(uri)), user_(user), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override;
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override;
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* kind) override;
  bool cancelled = false;

 private:
  std::wstring uri_;
  bool user_;
  UINT64 id_;
};

class NavigationCompletedArgs
    : public ComObject<NotImplemented<ICoreWebView2NavigationCompletedEventArgs2>> {
 public:
  NavigationCompletedArgs(UINT64 id, int status, COREWEBVIEW2_WEB_ERROR_STATUS error)
      : id_(id), status_(status), error_(error) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override;
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* error) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override;

 private:
  UINT64 id_;
  int status_;
  COREWEBVIEW2_WEB_ERROR_STATUS error_;
};

class NewWindowArgs : public ComObject<NotImplemented<ICoreWebView2NewWindowRequestedEventArgs3>>,
                      public Deferrable {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override;
  bool handled = false;
  bool new_window = false;

 private:
  std::wstring uri_;
};

class DialogArgs : public ComObject<NotImplemented<ICoreWebView2ScriptDialogOpeningEventArgs>>,
                   public Deferrable {
 public:
  DialogArgs(std::wstring uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message)
      : uri_(std::move(uri)), kind_(kind), message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override;
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override;
  HRESULT STDMETHODCALLTYPE Accept() override;
  HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) override;
  HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  bool accepted = false;

 private:
  std::wstring uri_;
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
  std::wstring message_;
  std::wstring result_;
};

}  // namespace kovrix::standin
