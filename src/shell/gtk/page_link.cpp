#include "shell/gtk/page_link.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace kovrix::shell {
namespace {

// Main thread only: the weak pointer is cleared when the view is finalized.
class ViewRef {
 public:
  explicit ViewRef(WebKitWebView* view) : view_(view) {
    g_object_add_weak_pointer(G_OBJECT(view_), weak());
  }
  ~ViewRef() {
    if (view_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(view_), weak());
  }
  ViewRef(const ViewRef&) = delete;
  ViewRef& operator=(const ViewRef&) = delete;
  WebKitWebView* get() const { return view_; }

 private:
  gpointer* weak() { return reinterpret_cast<gpointer*>(&view_); }
  WebKitWebView* view_;
};

struct Task {
  std::shared_ptr<ViewRef> view;
  std::string script;
};

gboolean deliver(gpointer data) {
  auto* task = static_cast<Task*>(data);
  if (WebKitWebView* view = task->view->get()) {
    webkit_web_view_evaluate_javascript(view, task->script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

gboolean quit_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

PageLink page_link(WebKitWebView* view) {
  auto ref = std::make_shared<ViewRef>(view);
  return {[ref](const Json& detail) {
            auto* task = new Task{ref, "window.dispatchEvent(new CustomEvent(\"" +
                                           std::string(kUpdaterEvent) +
                                           "\", {detail: " + to_compact_json(detail) + "}));"};
            // The bridge answers through the same queue at the same priority.
            g_idle_add_full(G_PRIORITY_DEFAULT, deliver, task,
                            [](gpointer t) { delete static_cast<Task*>(t); });
          },
          [] { g_idle_add(quit_loop, nullptr); }};
}

}  // namespace kovrix::shell
