/*
 * Plays the browser view for the shell and records what passes between them. Navigate posts a task
 * that raises the starting event, fetches the document and then takes over its address and policy;
 * later page requests are judged against that policy before the shell's filters are tried. The
 * page_* calls raise events at the shell, and those whose answer may come later report through a
 * callback. Settings are shared state: the web message and dialog switches decide whether the
 * shell hears of an event at all.
 */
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
    // Tries each length for the star, from nothing up to the whole rest, which is why the bound is
    // inclusive. For "*c" against "bc", skip 0 compares "c" with "bc" and fails, skip 1 compares
    // "c" with "c" and matches.
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  // Letters are compared without regard to case, in the whole address including its path.
  if (pattern.front() != L'?' && std::towlower(pattern.front()) != std::towlower(text.front())) {
    return false;
  }
  return matches(pattern.substr(1), text.substr(1));
}

// The four numbers are edges, not a size: left 10 and right 110 mean a width of 100.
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

// at() throws for a name the constructor did not list, so a switch added to the macro list in the
// header needs a default there too.
HRESULT Settings::get(const char* name, BOOL* value) {
  return out_value(values_.at(name) ? TRUE : FALSE, value);
}
HRESULT Settings::put(const char* name, BOOL value) {
  if (!on_ui_thread(name)) return RPC_E_WRONG_THREAD;
  values_[name] = value != FALSE;
  record({{"event", "setting"}, {"name", name}, {"value", value != FALSE}});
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
  // Taken from the first address only and set before the task is posted, so later navigations
  // elsewhere do not change what counts as the shell's own origin.
  if (origin_.empty()) origin_ = utf16(origin_of(utf8(uri)));
  post([this, target = std::wstring(uri)] {
    // A cancelled navigation ends here: nothing is fetched, and the address, policy and loaded
    // flag of the current document stay as they were.
    if (start_navigation(target, false, false)) return;
    fetch(target, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, [this, target](Json received) {
      source_ = target;
      policy_ = ContentPolicy(received);
      const int status = received.value("status", 0);
      // A response without a status counts as 0 and so as not loaded, which covers a document that
      // was not intercepted. 200 and 204 succeed; 304 and 404 do not.
      page_loaded_ = status >= 200 && status < 300;
      record({{"event", "loaded"}, {"uri", utf8(target.c_str())}, {"success", page_loaded_}});
    });
  });
  return S_OK;
}

// Handlers run inside raise(), so the cancelled flag is read only after it. Main view and frames
// share one counter, whose first id is 1.
bool WebView::start_navigation(const std::wstring& uri, bool user, bool frame) {
  auto args = make<NavigationStartingArgs>(uri, user, ++navigations_);
  (frame ? FrameNavigationStarting_ : NavigationStarting_).raise(this, args.Get());
  record({{"event", frame ? "frame-navigation-starting" : "navigation-starting"},
          {"uri", utf8(uri.c_str())},
          {"user", user},
          {"cancelled", args->cancelled}});
  return args->cancelled;
}

bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
  for (const auto& filter : filters_) {
    // The context and the pattern must both fit within the same filter; one filter's context
    // cannot be combined with another's pattern.
    if ((filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
        matches(filter.pattern, uri)) {
      return true;
    }
  }
  return false;
}

// Ends in one of three ways: blocked by policy, not intercepted, or answered by the shell. Each
// records its line before passing the same line to done. The first two call done before fetch
// returns, so callers must be ready for that.
void WebView::fetch(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                    std::function<void(Json)> done) {
  Json line{{"event", "request"}, {"uri", utf8(uri.c_str())}, {"context", context}};
  // The document itself is exempt because policy_ still belongs to the previous document until the
  // new one has been received.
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
  // The callback holds args, so the response is still there when it runs. If the shell set no
  // response, the line says intercepted but gains no response fields.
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
  // With the switch off the shell's handlers are not raised, and the drop is recorded in place of
  // the message.
  if (!settings_->enabled("IsWebMessageEnabled")) {
    record({{"event", "message-dropped"}, {"reason", "web messages are disabled"}});
    return;
  }
  WebMessageReceived_.raise(this, args.Get());
}

void WebView::page_navigation(const std::wstring& uri) {
  // Only the shell's verdict matters here: the result is ignored and nothing is fetched, so the
  // view's address stays the same even if the navigation was allowed.
  start_navigation(uri, true, false);
}

void WebView::page_frame_navigation(const std::wstring& uri) {
  start_navigation(uri, true, true);
}

void WebView::page_new_window(const std::wstring& uri, std::function<void(Json)> done) {
  auto args = make<NewWindowArgs>(uri);
  NewWindowRequested_.raise(this, args.Get());
  // The shell's decision is read inside the callback, not right after raise(), so that an answer
  // given later is still seen. The line goes to done and is not recorded here.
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
  // The shell is asked only if it has turned the default dialogs off and also registered a
  // handler; either one missing gives the engine's own box.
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

HRESULT WebView::ExecuteScript(LPCWSTR script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (!on_ui_thread("ExecuteScript")) return RPC_E_WRONG_THREAD;
  record({{"event", "script"}, {"code", utf8(script)}});
  // Counted even without a handler, since the count is of what the shell sent, not of completions.
  ++answers_;
  if (handler != nullptr) {
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> keep(handler);
    // The script is only recorded, never run, so its result is JSON null whatever the code was.
    post([keep] { keep->Invoke(S_OK, L"null"); });
  }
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

HRESULT WebView::AddHostObjectToScript(LPCWSTR name, VARIANT*) {
  // The object is left unused; the attempt is recorded so that the test can notice it.
  record({{"event", "host-object"}, {"name", utf8(name)}});
  return S_OK;
}
HRESULT WebView::OpenDevToolsWindow() {
  record({{"event", "dev-tools-opened"}});
  return S_OK;
}
HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (!on_ui_thread("AddWebResourceRequestedFilter")) return RPC_E_WRONG_THREAD;
  if (uri == nullptr) return E_INVALIDARG;
  record({{"event", "filter"}, {"uri", utf8(uri)}, {"context", context}});
  // Filters add up, and filtered() stops at the first that fits, so a repeated one changes
  // nothing.
  filters_.push_back({uri, context});
  return S_OK;
}
Controller::Controller(HWND parent) : parent_(parent), view_(make<WebView>()) {}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  return out_value(visible_, visible);
}
HRESULT Controller::put_IsVisible(BOOL visible) {
  if (!on_ui_thread("put_IsVisible")) return RPC_E_WRONG_THREAD;
  visible_ = visible != FALSE;
  record({{"event", "visible"}, {"value", visible_}});
  return S_OK;
}
HRESULT Controller::get_Bounds(RECT* bounds) {
  return out_value(bounds_, bounds);
}
HRESULT Controller::put_Bounds(RECT bounds) {
  if (!on_ui_thread("put_Bounds")) return RPC_E_WRONG_THREAD;
  bounds_ = bounds;
  // The parent's client area is recorded with the bounds so that the two can be compared. Its left
  // and top are always 0, so a view that fills the window shows the same four numbers twice.
  RECT client{};
  GetClientRect(parent_, &client);
  record(
      {{"event", "bounds"}, {"bounds", rect_json(bounds)}, {"parent_client", rect_json(client)}});
  return S_OK;
}
HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  record({{"event", "focus"}, {"reason", reason}});
  return S_OK;
}
HRESULT Controller::get_ParentWindow(HWND* parent) {
  return out_value(parent_, parent);
}
HRESULT Controller::NotifyParentWindowPositionChanged() {
  return S_OK;
}
HRESULT Controller::Close() {
  if (!on_ui_thread("Close")) return RPC_E_WRONG_THREAD;
  // Closing again succeeds without a second event, so the record holds at most one close per
  // controller.
  if (closed_) return S_OK;
  closed_ = true;
  record({{"event", "controller-closed"}});
  return S_OK;
}
HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
  return hand_out(view_, view);
}
}  // namespace kovrix::standin
