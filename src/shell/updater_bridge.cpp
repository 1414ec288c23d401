#include "shell/updater_bridge.hpp"

#include <gtk/gtk.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/encoding.hpp"
#include "base/json.hpp"
#include "content/installer_update.hpp"

namespace kovrix::shell {

constexpr const char* kUpdaterEvent = "kovrix-updater";

// Carries download events from a worker to the page, in order, through the main loop. Also
// keeps the update the last check found: the page installs it without naming it again.
class UpdaterEvents : public std::enable_shared_from_this<UpdaterEvents> {
 public:
  UpdaterEvents() = default;
  UpdaterEvents(const UpdaterEvents&) = delete;
  UpdaterEvents& operator=(const UpdaterEvents&) = delete;
  ~UpdaterEvents() {
    if (view_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(view_), weak_view());
  }

  // The view may go before the last event does: the weak pointer forgets it then.
  void attach(WebKitWebView* view) {
    view_ = view;
    g_object_add_weak_pointer(G_OBJECT(view_), weak_view());
  }

  // Any thread.
  void send(const Json& detail) {
    auto* task = new Task{shared_from_this(),
                          "window.dispatchEvent(new CustomEvent(\"" + std::string(kUpdaterEvent) +
                              "\", {detail: " + to_compact_json(detail) + "}));"};
    // The bridge answers through the same queue at the same priority, so every event reaches
    // the page before the call's own answer.
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver, task,
                    [](gpointer t) { delete static_cast<Task*>(t); });
  }

  void remember(std::optional<InstallerRelease> release) {
    const std::lock_guard lock(mutex_);
    pending_ = std::move(release);
  }
  std::optional<InstallerRelease> pending() const {
    const std::lock_guard lock(mutex_);
    return pending_;
  }
  // The installation a restart is to start, until the restart has either started it or put
  // the previous tree back.
  void installed(std::optional<InstalledUpdate> update) {
    const std::lock_guard lock(mutex_);
    installed_ = std::move(update);
  }
  std::optional<InstalledUpdate> installed() const {
    const std::lock_guard lock(mutex_);
    return installed_;
  }

 private:
  struct Task {
    std::shared_ptr<UpdaterEvents> self;
    std::string script;
  };
  gpointer* weak_view() { return reinterpret_cast<gpointer*>(&view_); }
  static gboolean deliver(gpointer data) {
    auto* task = static_cast<Task*>(data);
    if (task->self->view_ != nullptr) {
      webkit_web_view_evaluate_javascript(task->self->view_, task->script.c_str(), -1, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
  }

  WebKitWebView* view_ = nullptr;  // main thread only
  mutable std::mutex mutex_;
  std::optional<InstallerRelease> pending_;
  std::optional<InstalledUpdate> installed_;
};

namespace {

using Refusal = std::unexpected<std::string>;

// Found once, when the window starts: installing renames the running tree aside, and from then
// on /proc/self/exe names the old tree, while a restart must start the new one in its place.
using Settings = std::shared_ptr<const Result<UpdaterSettings>>;

std::expected<BridgeCall, std::string> check_call(const std::shared_ptr<UpdaterEvents>& events,
                                                  const Settings& settings, const Json& args) {
  const Json* allow = args.contains("allowDowngrade") ? &args["allowDowngrade"] : nullptr;
  const Json* timeout = args.contains("timeoutMs") ? &args["timeoutMs"] : nullptr;
  if (allow == nullptr || !allow->is_boolean()) {
    return Refusal("updater_check: allowDowngrade must be a boolean");
  }
  if (timeout == nullptr || !timeout->is_number_unsigned() || timeout->get<std::uint64_t>() == 0 ||
      timeout->get<std::uint64_t>() > 3'600'000) {
    return Refusal("updater_check: timeoutMs must be a whole number of milliseconds up to an hour");
  }
  const bool allow_downgrade = allow->get<bool>();
  const std::chrono::milliseconds limit(timeout->get<std::uint64_t>());
  return BridgeCall{app::CommandThread::background,
                    [events, settings, allow_downgrade, limit]() -> Result<Json> {
                      const auto& current = *settings;
                      if (!current) return std::unexpected(current.error());
                      // Leftovers are only tidied; a failure to remove them is no reason to
                      // stop the check.
                      (void)discard_previous_trees(*current);
                      auto found = check_installer_update(*current, limit, allow_downgrade);
                      if (!found) return std::unexpected(found.error());
                      events->remember(*found);
                      if (!*found) return Json(nullptr);
                      return installer_update_json(**found, current->current_version);
                    }};
}

std::expected<BridgeCall, std::string> install_call(const std::shared_ptr<UpdaterEvents>& events,
                                                    const Settings& settings, const Json& args) {
  if (!args.empty()) return Refusal("updater_download_and_install takes no arguments");
  return BridgeCall{
      app::CommandThread::background, [events, settings]() -> Result<Json> {
        const auto& current = *settings;
        if (!current) return std::unexpected(current.error());
        const auto release = events->pending();
        if (!release) {
          return fail("updater_failed", "there is no update to install; check for one first");
        }
        const UpdateEvents sink{
            [events](std::optional<std::uint64_t> length) {
              events->send({{"event", "Started"},
                            {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
            },
            [events](std::size_t chunk) {
              events->send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
            },
            [events] {
              events->send({{"event", "Finished"}});
            }};
        auto done = download_and_install(*current, *release, sink);
        if (!done) return std::unexpected(done.error());
        // The update stays pending until the new version has started: a restart that fails
        // puts the previous tree back, and the page offers the update again.
        events->installed(std::move(*done));
        return Json(nullptr);
      }};
}

gboolean quit_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// What a failed restart says. After an installation it puts the previous tree back first, so
// that what the page then offers (the same update again) is true.
InstallerError restart_failed(UpdaterEvents& events, const UpdaterSettings& settings,
                              std::string_view why) {
  const auto installed = events.installed();
  if (!installed)
    return make_error("updater_failed", "cannot restart the installer: " + std::string(why));
  std::string text = "cannot start the new version of the installer: " + std::string(why) + "; ";
  if (auto put_back = put_back_previous_tree(settings, *installed); put_back) {
    events.installed(std::nullopt);
    text += "the previous version is back in place in " + path_text(settings.install_root);
  } else {
    text += "putting the previous version back failed too, so the new one stays in place: " +
            put_back.error().message;
  }
  return make_error("updater_failed", std::move(text));
}

std::expected<BridgeCall, std::string> restart_call(const std::shared_ptr<UpdaterEvents>& events,
                                                    const Settings& settings, const Json& args) {
  if (!args.empty()) return Refusal("process_restart takes no arguments");
  return BridgeCall{app::CommandThread::ui, [events, settings]() -> Result<Json> {
                      const auto& current = *settings;
                      if (!current) return std::unexpected(current.error());
                      const std::string exe = path_bytes(installed_executable(*current));
                      gchar* argv[] = {const_cast<gchar*>(exe.c_str()), nullptr};
                      GError* error = nullptr;
                      if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                         nullptr, &error)) {
                        const std::string why = error->message;
                        g_error_free(error);
                        return std::unexpected(restart_failed(*events, *current, why));
                      }
                      // After this answer is on its way: the new process owns the screen now.
                      g_idle_add(quit_loop, nullptr);
                      return Json(nullptr);
                    }};
}

}  // namespace

std::shared_ptr<UpdaterEvents> add_updater_facilities(ShellFacilities& facilities) {
  auto events = std::make_shared<UpdaterEvents>();
  const auto settings =
      std::make_shared<const Result<UpdaterSettings>>(production_updater_settings());
  facilities.add("process_restart", [events, settings](const Json& args) {
    return restart_call(events, settings, args);
  });
  facilities.add("updater_check", [events, settings](const Json& args) {
    return check_call(events, settings, args);
  });
  facilities.add("updater_download_and_install", [events, settings](const Json& args) {
    return install_call(events, settings, args);
  });
  return events;
}

void attach_updater_events(UpdaterEvents& events, WebKitWebView* view) {
  events.attach(view);
}

}  // namespace kovrix::shell
