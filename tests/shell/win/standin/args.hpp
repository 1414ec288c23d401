// The objects the engine hands the shell with its events: the resource request and the
// response the shell makes for it, deferrals, and one event-args class per event the stand-in
// raises. They implement what the shell calls (src/shell/win32/webview2_loader.hpp lists it)
// and keep what the shell set for the engine to read back and record.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com.hpp"

namespace kovrix::standin {

class Request : public ComObject<NotImplemented<ICoreWebView2WebResourceRequest>> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;

 private:
  std::wstring uri_;
};

class Response : public ComObject<NotImplemented<ICoreWebView2WebResourceResponse>> {
 public:
  Response(IStream* content, int status, const wchar_t* reason, const wchar_t* headers);
  // What the page would receive: status, reason, the headers as [name, value] pairs and the
  // body (kept beside the record).
  Json received();

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::vector<std::pair<std::wstring, std::wstring>> headers_;
};

// Runs its continuation once, from the message loop, when the shell completes it.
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
  ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(make<Request>(std::move(uri))), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;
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
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
  bool cancelled = false;

 private:
  std::wstring uri_;
  bool user_;
  UINT64 id_;
};

class NewWindowArgs : public ComObject<NotImplemented<ICoreWebView2NewWindowRequestedEventArgs3>>,
                      public Deferrable {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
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
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  bool accepted = false;

 private:
  std::wstring uri_;
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
  std::wstring message_;
};

}  // namespace kovrix::standin
