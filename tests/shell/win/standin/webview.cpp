#include "webview.hpp"

#include <cwctype>

#include "record.hpp"
#include "ui_queue.hpp"

namespace kovrix::standin {
namespace {

// The engine's wildcard filters: '*' any run of characters, '?' one character.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() != L'?' && std::towlower(pattern.front()) != std::towlower(text.front())) {
    return false;
  }
  return matches(pattern.substr(1), text.substr(1));
}

Json rect_json(const RECT& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

}  // namespace

// The runtime's defaults.
Settings::Settings()
    : values_{{"IsScriptEnabled", true},
              {"IsWebMessageEnabled", true},
              {"AreDefaultScriptDialogsEnabled", true},
              {"IsStatusBarEnabled", true},
              {"AreDevToolsEnabled", true},
              {"AreDefaultContextMenusEnabled", true},
              {"AreHostObjectsAllowed", true},
              {"IsZoomControlEnabled", true},
              {"IsBuiltInErrorPageEnabled", true},
              {"AreBrowserAcceleratorKeysEnabled", true},
              {"IsPasswordAutosaveEnabled", false},
              {"IsGeneralAutofillEnabled", true},
              {"IsPinchZoomEnabled", true},
              {"IsSwipeNavigationEnabled", true},
              {"IsReputationCheckingRequired", true},
              {"IsNonClientRegionSupportEnabled", false}} {}

HRESULT Settings::get(const char* name, BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = values_.at(name) ? TRUE : FALSE;
  return S_OK;
}
HRESULT Settings::put(const char* name, BOOL value) {
  if (!on_ui_thread(name)) return RPC_E_WRONG_THREAD;
  values_[name] = value != FALSE;
  record({{"event", "setting"}, {"name", name}, {"value", value != FALSE}});
  return S_OK;
}
HRESULT Settings::get_UserAgent(LPWSTR* value) {
  return out_text(user_agent_, value);
}
HRESULT Settings::put_UserAgent(LPCWSTR value) {
  if (!on_ui_thread("put_UserAgent")) return RPC_E_WRONG_THREAD;
  user_agent_ = value;
  record({{"event", "setting"}, {"name", "UserAgent"}, {"value", utf8(value)}});
  return S_OK;
}

WebView::WebView() : settings_(make<Settings>()) {}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  return hand_out(settings_, settings);
}
HRESULT WebView::get_Source(LPWSTR* uri) {
  return out_text(source_, uri);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  if (!on_ui_thread("Navigate")) return RPC_E_WRONG_THREAD;
  if (uri == nullptr) return E_INVALIDARG;
  record({{"event", "navigate"}, {"uri", utf8(uri)}});
  if (origin_.empty()) origin_ = utf16(origin_of(utf8(uri)));
  post([this, target = std::wstring(uri)] {
    start_navigation(target, false, [this, target](bool cancelled) {
      if (cancelled) return;
      fetch(target, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, [this, target](Json received) {
        const UINT64 id = navigations_;
        source_ = target;
        policy_ = ContentPolicy(received);
        const int status = received.contains("status") ? received["status"].get<int>() : 0;
        auto content = make<NavigationCompletedArgs>(
            id, status,
            status == 0 ? COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED
                        : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
        NavigationCompleted_.raise(this, content.Get());
        BOOL success = FALSE;
        content->get_IsSuccess(&success);
        record({{"event", "loaded"}, {"uri", utf8(target.c_str())}, {"success", success != FALSE}});
        if (success) page_loaded_ = true;
      });
    });
  });
  return S_OK;
}

HRESULT WebView::NavigateToString(LPCWSTR html) {
  if (!on_ui_thread("NavigateToString")) return RPC_E_WRONG_THREAD;
  record({{"event", "navigate-to-string"}, {"html", utf8(html)}});
  return S_OK;
}

void WebView::start_navigation(std::wstring uri, bool user,
                               std::function<void(bool cancelled)> done) {
  auto args = make<NavigationStartingArgs>(uri, user, ++navigations_);
  NavigationStarting_.raise(this, args.Get());
  record({{"event", "navigation-starting"},
          {"uri", utf8(uri.c_str())},
          {"user", user},
          {"cancelled", args->cancelled}});
  if (args->cancelled) {
    auto completed = make<NavigationCompletedArgs>(
        navigations_, 0, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    NavigationCompleted_.raise(this, completed.Get());
  }
  done(args->cancelled);
}

bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
  for (const auto& filter : filters_) {
    if ((filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
        matches(filter.pattern, uri)) {
      return true;
    }
  }
  return false;
}

void WebView::fetch(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                    std::function<void(Json)> done) {
  Json line{{"event", "request"}, {"uri", utf8(uri.c_str())}, {"context", context}};
  if (context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT) {
    // The engine refuses what the document's policy does not allow before anyone sees it.
    if (auto refusal = policy_.refusal(source_, uri, context)) {
      line["blocked_by_policy"] = *refusal;
      record(line);
      done(line);
      return;
    }
  }
  if (WebResourceRequested_.empty() || !filtered(uri, context)) {
    // No filter of the shell's matched: the engine would fetch it from the network itself.
    line["intercepted"] = false;
    record(line);
    done(line);
    return;
  }
  auto args = make<ResourceRequestedArgs>(uri, context);
  WebResourceRequested_.raise(this, args.Get());
  args->finish([args, line, done]() mutable {
    line["intercepted"] = true;
    if (auto* response = static_cast<Response*>(args->response.Get())) {
      line.update(response->received());
    }
    record(line);
    done(line);
  });
}

void WebView::page_message(const std::wstring& json, const std::wstring& source) {
  auto args = make<MessageArgs>(source.empty() ? source_ : source, json);
  if (!settings_->enabled("IsWebMessageEnabled")) {
    record({{"event", "message-dropped"}, {"reason", "web messages are disabled"}});
    return;
  }
  WebMessageReceived_.raise(this, args.Get());
}

void WebView::page_navigation(const std::wstring& uri, std::function<void(bool cancelled)> done) {
  start_navigation(uri, true, std::move(done));
}

void WebView::page_frame_navigation(const std::wstring& uri) {
  auto args = make<NavigationStartingArgs>(uri, true, ++navigations_);
  FrameNavigationStarting_.raise(this, args.Get());
  record({{"event", "frame-navigation-starting"},
          {"uri", utf8(uri.c_str())},
          {"cancelled", args->cancelled}});
}

void WebView::page_new_window(const std::wstring& uri, std::function<void(Json)> done) {
  auto args = make<NewWindowArgs>(uri);
  NewWindowRequested_.raise(this, args.Get());
  args->finish([args, uri, done] {
    done({{"event", "new-window"},
          {"uri", utf8(uri.c_str())},
          {"handled", args->handled},
          {"new_view", args->new_window}});
  });
}

void WebView::page_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::wstring& message,
                          std::function<void(Json)> done) {
  Json line{{"event", "dialog"}, {"kind", kind}, {"message", utf8(message.c_str())}};
  if (settings_->enabled("AreDefaultScriptDialogsEnabled") || ScriptDialogOpening_.empty()) {
    // The engine shows its own box and the shell never hears of it.
    line["engine_dialog"] = true;
    done(line);
    return;
  }
  auto args = make<DialogArgs>(source_, kind, message);
  ScriptDialogOpening_.raise(this, args.Get());
  args->finish([args, line, done]() mutable {
    line["engine_dialog"] = false;
    line["accepted"] = args->accepted;
    done(line);
  });
}

void WebView::page_close() {
  WindowCloseRequested_.raise(this, static_cast<IUnknown*>(nullptr));
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (!on_ui_thread("AddScriptToExecuteOnDocumentCreated")) return RPC_E_WRONG_THREAD;
  record({{"event", "document-script"}, {"code", utf8(script)}});
  if (handler != nullptr) {
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep(handler);
    post([keep] { keep->Invoke(S_OK, L"1"); });
  }
  return S_OK;
}
HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  record({{"event", "document-script-removed"}, {"id", utf8(id)}});
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (!on_ui_thread("ExecuteScript")) return RPC_E_WRONG_THREAD;
  record({{"event", "script"}, {"code", utf8(script)}});
  ++answers_;
  if (handler != nullptr) {
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> keep(handler);
    post([keep] { keep->Invoke(S_OK, L"null"); });
  }
  return S_OK;
}

HRESULT WebView::Reload() {
  if (!on_ui_thread("Reload")) return RPC_E_WRONG_THREAD;
  record({{"event", "reload"}});
  return S_OK;
}
HRESULT WebView::Stop() {
  record({{"event", "stop"}});
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  if (!on_ui_thread("PostWebMessageAsJson")) return RPC_E_WRONG_THREAD;
  record({{"event", "post"}, {"json", utf8(json)}});
  ++answers_;
  return S_OK;
}
HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  if (!on_ui_thread("PostWebMessageAsString")) return RPC_E_WRONG_THREAD;
  record({{"event", "post"}, {"string", utf8(text)}});
  ++answers_;
  return S_OK;
}

HRESULT WebView::get_BrowserProcessId(UINT32* id) {
  if (id == nullptr) return E_POINTER;
  *id = GetCurrentProcessId();
  return S_OK;
}
HRESULT WebView::get_CanGoBack(BOOL* can) {
  if (can == nullptr) return E_POINTER;
  *can = FALSE;
  return S_OK;
}
HRESULT WebView::get_CanGoForward(BOOL* can) {
  return get_CanGoBack(can);
}
HRESULT WebView::get_DocumentTitle(LPWSTR* title) {
  return out_text(L"Kovrix Plugin Dunvo", title);
}

HRESULT WebView::AddHostObjectToScript(LPCWSTR name, VARIANT*) {
  record({{"event", "host-object"}, {"name", utf8(name)}});
  return S_OK;
}
HRESULT WebView::OpenDevToolsWindow() {
  record({{"event", "dev-tools-opened"}});
  return S_OK;
}
HRESULT WebView::OpenTaskManagerWindow() {
  record({{"event", "task-manager-opened"}});
  return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (!on_ui_thread("AddWebResourceRequestedFilter")) return RPC_E_WRONG_THREAD;
  if (uri == nullptr) return E_INVALIDARG;
  record({{"event", "filter"}, {"uri", utf8(uri)}, {"context", context}});
  filters_.push_back({uri, context});
  return S_OK;
}
HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (!on_ui_thread("RemoveWebResourceRequestedFilter")) return RPC_E_WRONG_THREAD;
  record({{"event", "filter-removed"}, {"uri", utf8(uri)}, {"context", context}});
  std::erase_if(filters_,
                [&](const Filter& f) { return f.pattern == uri && f.context == context; });
  return S_OK;
}
HRESULT WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  if ((kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) == 0) {
    record({{"event", "filter-without-document"}, {"uri", utf8(uri)}, {"kinds", kinds}});
    return S_OK;
  }
  return AddWebResourceRequestedFilter(uri, context);
}
HRESULT WebView::RemoveWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS) {
  return RemoveWebResourceRequestedFilter(uri, context);
}

Controller::Controller(HWND parent) : parent_(parent), view_(make<WebView>()) {}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  if (visible == nullptr) return E_POINTER;
  *visible = visible_ ? TRUE : FALSE;
  return S_OK;
}
HRESULT Controller::put_IsVisible(BOOL visible) {
  if (!on_ui_thread("put_IsVisible")) return RPC_E_WRONG_THREAD;
  visible_ = visible != FALSE;
  record({{"event", "visible"}, {"value", visible_}});
  return S_OK;
}
HRESULT Controller::get_Bounds(RECT* bounds) {
  if (bounds == nullptr) return E_POINTER;
  *bounds = bounds_;
  return S_OK;
}
HRESULT Controller::put_Bounds(RECT bounds) {
  if (!on_ui_thread("put_Bounds")) return RPC_E_WRONG_THREAD;
  bounds_ = bounds;
  RECT client{};
  GetClientRect(parent_, &client);
  record(
      {{"event", "bounds"}, {"bounds", rect_json(bounds)}, {"parent_client", rect_json(client)}});
  return S_OK;
}
HRESULT Controller::get_ZoomFactor(double* zoom) {
  if (zoom == nullptr) return E_POINTER;
  *zoom = zoom_;
  return S_OK;
}
HRESULT Controller::put_ZoomFactor(double zoom) {
  zoom_ = zoom;
  record({{"event", "zoom"}, {"value", zoom}});
  return S_OK;
}
HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
  put_ZoomFactor(zoom);
  return put_Bounds(bounds);
}
HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  record({{"event", "focus"}, {"reason", reason}});
  return S_OK;
}
HRESULT Controller::get_ParentWindow(HWND* parent) {
  if (parent == nullptr) return E_POINTER;
  *parent = parent_;
  return S_OK;
}
HRESULT Controller::put_ParentWindow(HWND parent) {
  parent_ = parent;
  record({{"event", "parent-changed"}});
  return S_OK;
}
HRESULT Controller::NotifyParentWindowPositionChanged() {
  return S_OK;
}
HRESULT Controller::Close() {
  if (!on_ui_thread("Close")) return RPC_E_WRONG_THREAD;
  if (closed_) return S_OK;
  closed_ = true;
  record({{"event", "controller-closed"}});
  return S_OK;
}
HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
  return hand_out(view_, view);
}
HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) {
  if (color == nullptr) return E_POINTER;
  *color = background_;
  return S_OK;
}
HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
  background_ = color;
  return S_OK;
}
HRESULT Controller::get_RasterizationScale(double* scale) {
  if (scale == nullptr) return E_POINTER;
  *scale = scale_;
  return S_OK;
}
HRESULT Controller::put_RasterizationScale(double scale) {
  scale_ = scale;
  record({{"event", "rasterization-scale"}, {"value", scale}});
  return S_OK;
}
HRESULT Controller::get_ShouldDetectMonitorScaleChanges(BOOL* detect) {
  if (detect == nullptr) return E_POINTER;
  *detect = detect_scale_ ? TRUE : FALSE;
  return S_OK;
}
HRESULT Controller::put_ShouldDetectMonitorScaleChanges(BOOL detect) {
  detect_scale_ = detect != FALSE;
  return S_OK;
}
HRESULT Controller::get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) {
  if (mode == nullptr) return E_POINTER;
  *mode = bounds_mode_;
  return S_OK;
}
HRESULT Controller::put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) {
  bounds_mode_ = mode;
  return S_OK;
}
HRESULT Controller::get_AllowExternalDrop(BOOL* allow) {
  if (allow == nullptr) return E_POINTER;
  *allow = allow_drop_ ? TRUE : FALSE;
  return S_OK;
}
HRESULT Controller::put_AllowExternalDrop(BOOL allow) {
  allow_drop_ = allow != FALSE;
  record({{"event", "setting"}, {"name", "AllowExternalDrop"}, {"value", allow_drop_}});
  return S_OK;
}

}  // namespace kovrix::standin
