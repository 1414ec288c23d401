/*
 * Decides the navigations the view asks about: a qualifying link click is opened outside the view,
 * a same-window move within the app's origin is let through, and other navigations are ignored.
 * The click test comes first, so an external link is handed over before the origin check would
 * merely drop it.
 */
#include "shell/gtk/link_policy.hpp"

#include "shell/gtk/app_origin.hpp"
#include "shell/link_policy.hpp"

namespace kovrix::shell {
namespace {

constexpr guint kPrimaryButton = 1;

// The link handler's test, on what WebKit tells about the click.
bool is_external_link_click(WebKitNavigationAction* action, bool new_window, const char* uri) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      !webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_mouse_button(action) != kPrimaryButton) {
    return false;
  }
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  if ((modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0) return false;
  // Ctrl or Shift turns a plain click into a new-window one; without either, a same-window link to
  // an external address is not handed over.
  bool wants_new_window = new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  return wants_new_window && has_external_scheme(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves responses to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (is_external_link_click(action, new_window, uri)) {
    webkit_policy_decision_ignore(decision);
    open_external_link(uri);
    return TRUE;
  }
  // A new window is refused even for the app's own pages.
  if (!new_window && is_app_origin(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

}  // namespace

void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace kovrix::shell
