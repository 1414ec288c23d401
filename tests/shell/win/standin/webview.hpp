// The stand-in's controller, view and settings. The view answers the shell as the engine would
// and records what the shell did to it; the script driver acts as the page through the
// page_* calls, which raise the events the page's actions raise in the real engine. What the
// shell calls is implemented (src/shell/win32/webview2_loader.hpp lists it), and so are the
// calls that would betray a fault (dev tools, host objects, other ways to reach the page);
// everything else answers E_NOTIMPL.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "args.hpp"
#include "com.hpp"
#include "content_policy.hpp"

namespace kovrix::standin {

class Settings : public ComObject<NotImplemented<ICoreWebView2Settings9>> {
 public:
  Settings();
  bool enabled(const std::string& name) const { return values_.at(name); }

// A switch that starts as the engine's default; every change the shell makes is recorded.
#define KOVRIX_STANDIN_SWITCH(Name)                            \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
    return get(#Name, value);                                  \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
    return put(#Name, value);                                  \
  }
  KOVRIX_STANDIN_SWITCH(IsScriptEnabled)
  KOVRIX_STANDIN_SWITCH(IsWebMessageEnabled)
  KOVRIX_STANDIN_SWITCH(AreDefaultScriptDialogsEnabled)
  KOVRIX_STANDIN_SWITCH(IsStatusBarEnabled)
  KOVRIX_STANDIN_SWITCH(AreDevToolsEnabled)
  KOVRIX_STANDIN_SWITCH(AreDefaultContextMenusEnabled)
  KOVRIX_STANDIN_SWITCH(AreHostObjectsAllowed)
  KOVRIX_STANDIN_SWITCH(IsZoomControlEnabled)
  KOVRIX_STANDIN_SWITCH(IsBuiltInErrorPageEnabled)
  KOVRIX_STANDIN_SWITCH(AreBrowserAcceleratorKeysEnabled)
  KOVRIX_STANDIN_SWITCH(IsPasswordAutosaveEnabled)
  KOVRIX_STANDIN_SWITCH(IsGeneralAutofillEnabled)
  KOVRIX_STANDIN_SWITCH(IsPinchZoomEnabled)
  KOVRIX_STANDIN_SWITCH(IsSwipeNavigationEnabled)
  KOVRIX_STANDIN_SWITCH(IsReputationCheckingRequired)
  KOVRIX_STANDIN_SWITCH(IsNonClientRegionSupportEnabled)
#undef KOVRIX_STANDIN_SWITCH

 private:
  HRESULT get(const char* name, BOOL* value);
  HRESULT put(const char* name, BOOL value);
  std::map<std::string, bool> values_;
};

class WebView : public ComObject<NotImplemented<ICoreWebView2_27>> {
 public:
  WebView();

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override;
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;

  KOVRIX_STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler);
  KOVRIX_STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler);
  KOVRIX_STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler);
  KOVRIX_STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler);
  KOVRIX_STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler);
  KOVRIX_STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler);
  KOVRIX_STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler);

  // The page's side, for the script driver (UI thread).
  // The origin ("scheme://host[:port]") of the shell's first navigation; empty before it.
  const std::wstring& app_origin() const { return origin_; }
  bool page_loaded() const { return page_loaded_; }
  // How many times the shell has spoken to the page: web messages posted and scripts run.
  int answers() const { return answers_; }
  Settings& settings() { return *settings_.Get(); }
  // The page (or the engine, for the document) requests `uri`; `done` gets what it received.
  void fetch(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
             std::function<void(Json)> done);
  // A web message from the page, or from a frame of `source` when one is named.
  void page_message(const std::wstring& json, const std::wstring& source = L"");
  // A navigation the page starts in this view (a link, a location change), or in one of its
  // frames; recorded with whether the shell let it go on.
  void page_navigation(const std::wstring& uri);
  void page_frame_navigation(const std::wstring& uri);
  void page_new_window(const std::wstring& uri, std::function<void(Json)> done);
  void page_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::wstring& message,
                   std::function<void(Json)> done);

 private:
  struct Filter {
    std::wstring pattern;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;
  // Raises NavigationStarting (or FrameNavigationStarting) and answers whether it was cancelled.
  bool start_navigation(const std::wstring& uri, bool user, bool frame);

  ComPtr<Settings> settings_;
  std::vector<Filter> filters_;
  std::wstring source_ = L"about:blank";
  // The policy of the document the view shows, as its response carried it.
  ContentPolicy policy_;
  std::wstring origin_;
  bool page_loaded_ = false;
  int answers_ = 0;
  UINT64 navigations_ = 0;
};

class Controller : public ComObject<NotImplemented<ICoreWebView2Controller4>> {
 public:
  explicit Controller(HWND parent);
  WebView& view() { return *view_.Get(); }
  HWND parent() const { return parent_; }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;

 private:
  HWND parent_;
  ComPtr<WebView> view_;
  RECT bounds_{};
  bool visible_ = true;
  bool closed_ = false;
};

}  // namespace kovrix::standin
