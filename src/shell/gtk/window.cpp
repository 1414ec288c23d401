#include "shell/window.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <gtk/gtk.h>

#include "config.hpp"
#include "shell/facilities.hpp"
#include "shell/gtk/app_origin.hpp"
#include "shell/gtk/automation.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/link_policy.hpp"
#include "shell/gtk/page_link.hpp"
#include "shell/gtk/probe_commands.hpp"
#include "shell/page_calls.hpp"
#include "shell/updater_bridge.hpp"

namespace kovrix::shell {
namespace {

constexpr int kWidth = 820;
constexpr int kHeight = 720;
constexpr int kMinWidth = 680;
constexpr int kMinHeight = 600;

void fail_to_run(std::string_view reason) {
  std::fprintf(stderr, "failed to run %s: %.*s\n", config::kProductName,
               static_cast<int>(reason.size()), reason.data());
}

struct LoopState {
  bool page_process_died = false;
};

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer state) {
  static_cast<LoopState*>(state)->page_process_died = true;
  fail_to_run(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                  ? "the page's process exceeded its memory limit"
                  : "the page's process ended unexpectedly");
  gtk_main_quit();
}

// The page's questions in a dialog of the window's own, titled and worded like the rest of the
// installer; the engine's stock box carries the page's address as title and buttons in the
// system's language. A view driven by WebDriver keeps the engine's box: that is the only one
// WebDriver can see and answer. The page asks no prompts; those stay the engine's.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (webkit_web_view_is_controlled_by_automation(view) || type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    return FALSE;
  }
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* box = gtk_message_dialog_new(
      GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), config::kProductName);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(box), "Отмена", GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), "Продолжить", GTK_RESPONSE_OK);
  // The page's questions guard removals and replacements: Enter must never be the yes.
  const int safe = type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL;
  gtk_dialog_set_default_response(GTK_DIALOG(box), safe);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), safe));
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    // Closing the dialog any other way is a no, as with the engine's own.
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  }
  return TRUE;
}

// The minimum inner size, cut down to the work area of the monitor the window is on: at a
// high scale a small screen has fewer logical pixels than the minimum, and a window taller than
// the screen cannot be moved or resized into view. Both are in logical pixels.
void fit_minimum_to_monitor(GtkWidget* window, gpointer) {
  GdkWindow* surface = gtk_widget_get_window(window);
  GdkMonitor* monitor = surface == nullptr ? nullptr
                                           : gdk_display_get_monitor_at_window(
                                                 gdk_window_get_display(surface), surface);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GdkGeometry limits{};
  limits.min_width = std::clamp(area.width, 1, kMinWidth);
  limits.min_height = std::clamp(area.height, 1, kMinHeight);
  // Setting the hints queues a resize, which configures the window again: only a change of
  // the limits is applied.
  const gpointer key = GINT_TO_POINTER(limits.min_width << 16 | limits.min_height);
  if (g_object_get_data(G_OBJECT(window), "kovrix-minimum") == key) return;
  g_object_set_data(G_OBJECT(window), "kovrix-minimum", key);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
}

// Moved to another monitor, or the monitors changed: the work area may be another.
gboolean on_configure(GtkWidget* window, GdkEvent*, gpointer) {
  fit_minimum_to_monitor(window, nullptr);
  return FALSE;
}

GtkWidget* create_main_window(WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), config::kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  g_signal_connect(window, "realize", G_CALLBACK(fit_minimum_to_monitor), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A close requested by the page side (window.close(), a WebDriver session) closes the window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  return window;
}

app::CommandRegistry command_registry([[maybe_unused]] const WindowOptions& options) {
  app::CommandRegistry registry = app::build_command_registry();
#ifdef KOVRIX_TEST_HOOKS
  if (options.automation) {
    std::vector<app::Command> commands = registry.commands();
    for (auto& probe : probe_commands()) commands.push_back(std::move(probe));
    return app::CommandRegistry(std::move(commands));
  }
#endif
  return registry;
}

}  // namespace

int run_window(const WindowOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    fail_to_run(
        "no display to open the window on; the command line works without one: "
        "kovrix-codex-plugin-installer --help");
    return 1;
  }
  g_set_prgname(config::kExecutableName);
  g_set_application_name(config::kProductName);

  // Start-up order: the opener's link handler (guard_navigation below), then the process and
  // updater facilities, the commands, and the configuration of window and page. The command
  // table is read first only so that no facility can take a command's name.
  app::CommandRegistry commands = command_registry(options);
  ShellFacilities facilities(commands);
  auto updater_events = add_updater_facilities(facilities);
  // The page is compiled in and keeps nothing between runs: the engine's caches, cookies and
  // storage live in memory only, so the engine leaves no folders of its own on disk.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  register_app_scheme(context);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  Bridge bridge(content,
                page_calls(std::move(facilities), std::move(commands), app::production_app_env()));

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", options.automation, nullptr));
  guard_navigation(view);
  // One short column of text and a few icons: painted on the CPU it is as quick, and the web
  // process does without the GL context and its buffers (about a quarter of its memory).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  attach_updater_events(*updater_events, page_link(view));
#ifdef KOVRIX_TEST_HOOKS
  if (options.automation) allow_automation(context, view);
#endif
  LoopState state;
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state);

  GtkWidget* window = create_main_window(view);
  webkit_web_view_load_uri(view, kStartPage);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();

  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
  return state.page_process_died ? 1 : 0;
}

}  // namespace kovrix::shell
