#include "shell/updater_bridge.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/payloads.hpp"
#include "base/json.hpp"
#include "content/content_errors.hpp"
#include "content/installer_update.hpp"

namespace kovrix::shell {

// Carries download events from a worker to the page, in order, through the engine. Also
// keeps the update the last check found: the page installs it without naming it again.
class UpdaterEvents {
 public:
  UpdaterEvents() = default;
  UpdaterEvents(const UpdaterEvents&) = delete;
  UpdaterEvents& operator=(const UpdaterEvents&) = delete;

  void attach(PageLink link) {
    const std::lock_guard lock(mutex_);
    link_ = std::move(link);
  }

  // Any thread.
  void send(const Json& detail) const {
    const std::lock_guard lock(mutex_);
    if (link_.send_event) link_.send_event(detail);
  }
  // UI thread.
  void close_window() const {
    const std::lock_guard lock(mutex_);
    if (link_.close_window) link_.close_window();
  }

  void remember(std::optional<content::InstallerRelease> release) {
    const std::lock_guard lock(mutex_);
    pending_ = std::move(release);
  }
  std::optional<content::InstallerRelease> pending() const {
    const std::lock_guard lock(mutex_);
    return pending_;
  }
  // The installation a restart is to start, until that restart has been tried.
  void installed(std::optional<content::InstalledUpdate> update) {
    const std::lock_guard lock(mutex_);
    installed_ = std::move(update);
  }
  std::optional<content::InstalledUpdate> installed() const {
    const std::lock_guard lock(mutex_);
    return installed_;
  }

 private:
  PageLink link_;
  mutable std::mutex mutex_;
  std::optional<content::InstallerRelease> pending_;
  std::optional<content::InstalledUpdate> installed_;
};

namespace {

using Refusal = std::unexpected<std::string>;

// Found once, when the window starts: installing renames the running tree aside, and from then
// on /proc/self/exe names the old tree, while a restart must start the new one in its place.
using Settings = std::shared_ptr<const Result<content::UpdaterSettings>>;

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
  return BridgeCall{
      app::CommandThread::background, [events, settings, allow_downgrade, limit]() -> Result<Json> {
        const auto& current = *settings;
        if (!current) return std::unexpected(current.error());
        // Leftovers are only tidied; a failure to remove them is no reason to
        // stop the check.
        (void)content::discard_previous_trees(*current);
        auto found = content::check_installer_update(*current, limit, allow_downgrade);
        if (!found) return std::unexpected(found.error());
        events->remember(*found);
        if (!*found) return Json(nullptr);
        return app::to_json(content::found_update(**found, current->current_version));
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
          return content::kUpdaterFailed.fail("there is no update to install; check for one first");
        }
        const content::UpdateEvents sink{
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
        auto done = content::download_and_install(*current, *release, sink);
        if (!done) return std::unexpected(done.error());
        // The update stays pending until the new version has started: a restart that fails
        // puts the previous tree back, and the page offers the update again.
        events->installed(std::move(*done));
        return Json(nullptr);
      }};
}

// Starts what the installation left to do (Linux: the new tree's executable; Windows: the
// verified setup, which starts the new version once this process has ended) and closes the
// window. A failure settles the installation either way (the previous tree back, or the new one
// kept), so a later restart starts what is installed then.
std::expected<BridgeCall, std::string> restart_call(const std::shared_ptr<UpdaterEvents>& events,
                                                    const Settings& settings, const Json& args) {
  if (!args.empty()) return Refusal("process_restart takes no arguments");
  return BridgeCall{app::CommandThread::ui, [events, settings]() -> Result<Json> {
                      const auto& current = *settings;
                      if (!current) return std::unexpected(current.error());
                      auto started = content::start_installed_update(
                          *current, events->installed(), content::Relaunch::new_version);
                      events->installed(std::nullopt);
                      if (!started) return std::unexpected(started.error());
                      // After this answer is on its way: the new process owns the screen now.
                      events->close_window();
                      return Json(nullptr);
                    }};
}

}  // namespace

std::shared_ptr<UpdaterEvents> add_updater_facilities(ShellFacilities& facilities) {
  auto events = std::make_shared<UpdaterEvents>();
  const auto settings = std::make_shared<const Result<content::UpdaterSettings>>(
      content::production_updater_settings());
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

void attach_updater_events(UpdaterEvents& events, PageLink link) {
  events.attach(std::move(link));
}

}  // namespace kovrix::shell
