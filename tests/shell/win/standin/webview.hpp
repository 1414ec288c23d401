// The stand-in's controller, view and settings. The view answers the shell as the engine would
// and records what the shell did to it; the script driver acts as the page through the
// page_* calls, which raise the events the page's actions raise in the real engine.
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
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;

 private:
  HRESULT get(const char* name, BOOL* value);
  HRESULT put(const char* name, BOOL value);
  std::map<std::string, bool> values_;
  std::wstring user_agent_ = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/130.0.0.0";
};

class WebView : public ComObject<NotImplemented<ICoreWebView2_27>> {
 public:
  WebView();

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override;
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
  HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() override;
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;

  KOVRIX_STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler);
  KOVRIX_STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler);
  KOVRIX_STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler);
  KOVRIX_STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler);
  KOVRIX_STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler);
  KOVRIX_STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler);
  KOVRIX_STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler);
  KOVRIX_STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler);
  KOVRIX_STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler);
  KOVRIX_STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler);
  KOVRIX_STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler);
  KOVRIX_STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler);
  KOVRIX_STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler);
  KOVRIX_STANDIN_EVENT(ContainsFullScreenElementChanged,
                       ICoreWebView2ContainsFullScreenElementChangedEventHandler);
  KOVRIX_STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler);
  KOVRIX_STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler);
  KOVRIX_STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler);
  KOVRIX_STANDIN_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler);
  KOVRIX_STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler);
  KOVRIX_STANDIN_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler);
  KOVRIX_STANDIN_EVENT(BasicAuthenticationRequested,
                       ICoreWebView2BasicAuthenticationRequestedEventHandler);
  KOVRIX_STANDIN_EVENT(LaunchingExternalUriScheme,
                       ICoreWebView2LaunchingExternalUriSchemeEventHandler);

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
  // A navigation the page starts in this view (a link, a location change); `done` gets
  // whether the shell let it go on.
  void page_navigation(const std::wstring& uri, std::function<void(bool cancelled)> done);
  // The same in a frame of the page (an iframe's own navigation).
  void page_frame_navigation(const std::wstring& uri);
  void page_new_window(const std::wstring& uri, std::function<void(Json)> done);
  void page_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::wstring& message,
                   std::function<void(Json)> done);
  void page_close();

 private:
  struct Filter {
    std::wstring pattern;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;
  void start_navigation(std::wstring uri, bool user, std::function<void(bool cancelled)> done);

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
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override;
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override;
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* detect) override;
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL detect) override;
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override;
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override;
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override;
  KOVRIX_STANDIN_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler);
  KOVRIX_STANDIN_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler);
  KOVRIX_STANDIN_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler);
  KOVRIX_STANDIN_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler);
  KOVRIX_STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler);
  KOVRIX_STANDIN_EVENT(RasterizationScaleChanged,
                       ICoreWebView2RasterizationScaleChangedEventHandler);

 private:
  HWND parent_;
  ComPtr<WebView> view_;
  RECT bounds_{};
  bool visible_ = true;
  bool closed_ = false;
  double zoom_ = 1.0;
  double scale_ = 1.0;
  bool detect_scale_ = true;
  bool allow_drop_ = true;
  COREWEBVIEW2_BOUNDS_MODE bounds_mode_ = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

}  // namespace kovrix::standin
