/*
 * Checks each navigation of the page and its frames with is_app_origin, and turns a new-window
 * request into a call of open_external_link. guard_navigation registers both handlers on the view,
 * and the engine then calls them as events arrive. They share no state: each decision rests on the
 * event's own arguments.
 */
#include "shell/win32/link_policy.hpp"

#include <string>

#include "shell/link_policy.hpp"
#include "shell/win32/app_origin.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/engine_text.hpp"

namespace kovrix::shell {
namespace {

HRESULT on_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
  const std::string uri = take_text([&](LPWSTR* out) { return args->get_Uri(out); });
  return is_app_origin(uri) ? S_OK : args->put_Cancel(TRUE);
}

HRESULT on_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Handled without a new view: the engine opens nothing itself.
  if (HRESULT hr = args->put_Handled(TRUE); FAILED(hr)) return hr;
  BOOL by_user = FALSE;
  // A failed query counts as not started by the user. S_OK is still right here, because the
  // request is already marked as handled.
  if (FAILED(args->get_IsUserInitiated(&by_user)) || !by_user) return S_OK;
  const std::string uri = take_text([&](LPWSTR* out) { return args->get_Uri(out); });
  if (has_external_scheme(uri)) open_external_link(uri);
  return S_OK;
}

}  // namespace

HRESULT guard_navigation(ICoreWebView2* view) {
  EventRegistrationToken token{};
  auto navigation = com::handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler, on_navigation);
  if (HRESULT hr = view->add_NavigationStarting(navigation.get(), &token); FAILED(hr)) return hr;
  // Both events pass the same argument type, so one handler object serves the page and its frames.
  if (HRESULT hr = view->add_FrameNavigationStarting(navigation.get(), &token); FAILED(hr)) {
    return hr;
  }
  return view->add_NewWindowRequested(
      com::handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler, on_new_window)
          .get(),
      &token);
}

}  // namespace kovrix::shell
