/*
 * Gives the updater two functions: one sends an event into the page as a script, the other ends
 * the GTK main loop. Both only queue work on that loop, and the view is looked up when the event's
 * turn comes.
 */
#include "shell/gtk/page_link.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/gtk/bridge.hpp"

namespace kovrix::shell {
namespace {

// Main thread only: the weak pointer is cleared when the view is finalized.
class ViewRef {
 public:
  explicit ViewRef(WebKitWebView* view) : view_(view) {
    g_object_add_weak_pointer(G_OBJECT(view_), weak());
  }
  ~ViewRef() {
    // A view already gone has cleared view_, which leaves no weak pointer to remove.
    if (view_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(view_), weak());
  }
  ViewRef(const ViewRef&) = delete;
  ViewRef& operator=(const ViewRef&) = delete;
  WebKitWebView* get() const { return view_; }

 private:
  gpointer* weak() { return reinterpret_cast<gpointer*>(&view_); }
  WebKitWebView* view_;
};

// Queued at GLib's idle priority, below that of post_to_main_loop, so events already posted go out
// before the loop ends.
gboolean quit_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

PageLink page_link(WebKitWebView* view) {
  auto ref = std::make_shared<ViewRef>(view);
  return {[ref](const Json& detail) {
            std::string script = "window.dispatchEvent(new CustomEvent(\"" +
                                 std::string(kUpdaterEvent) +
                                 "\", {detail: " + to_compact_json(detail) + "}));";
            post_to_main_loop([ref, script = std::move(script)] {
              if (WebKitWebView* view = ref->get())
                webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            });
          },
          [] { g_idle_add(quit_loop, nullptr); }};
}

}  // namespace kovrix::shell
