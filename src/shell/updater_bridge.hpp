// The page's way to the installer's own updates and to a restart, as shell facilities:
//   updater_check {allowDowngrade: boolean, timeoutMs: positive integer}
//       → {version, body, date, currentVersion} or null; remembers the update it found.
//   updater_download_and_install {} → null once the update the last check found is verified
//       and installed (on Windows: its verified setup stored); meanwhile the window receives the
//       DOM event "kovrix-updater" with detail {event: "Started", data: {contentLength}} (null
//       when unknown), then {event: "Progress", data: {chunkLength}} per chunk, then
//       {event: "Finished"}.
//   process_restart {} → start_installed_update, then closes this window: on Linux the
//       installed tree's executable starts (when it cannot, after an installation, the previous
//       tree is put back first, the update the last check found stays pending, and the error
//       says which tree is in place); on Windows the stored setup runs in passive mode, waits
//       for this process to end, installs and starts the new version.
// The first two run on the bridge's workers; the settings are the compiled-in ones and the tree
// the executable was started from, found once at registration. A check also discards what an
// earlier update left beside the tree, when this process runs the installed tree: the check at
// start-up of the version an update installed removes the tree it replaced, and the leftovers
// of an update that a crash interrupted.
#pragma once

#include <functional>
#include <memory>

#include "base/json.hpp"
#include "shell/facilities.hpp"

namespace kovrix::shell {

// The DOM event the page listens to for download progress.
inline constexpr const char* kUpdaterEvent = "kovrix-updater";

// What the updater needs of the engine, and nothing more.
struct PageLink {
  // Any thread: delivers `detail` to the page as the event above, in order, and behind every
  // answer already on its way (the events of a download reach the page before its answer).
  std::function<void(const Json& detail)> send_event;
  // UI thread: closes the window, ending the event loop, once the current answer has gone.
  std::function<void()> close_window;
};

class UpdaterEvents;

// Registers the three calls. Events reach the page once attach_updater_events() links it.
std::shared_ptr<UpdaterEvents> add_updater_facilities(ShellFacilities& facilities);

// Main thread, before the event loop runs.
void attach_updater_events(UpdaterEvents& events, PageLink link);

}  // namespace kovrix::shell
