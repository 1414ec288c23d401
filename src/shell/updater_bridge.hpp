// The page's way to the installer's own updates and to a restart, as shell facilities:
//   updater_check {allowDowngrade: boolean, timeoutMs: positive integer}
//       → {version, body, date, currentVersion} or null; remembers the update it found.
//   updater_download_and_install {} → null once the update the last check found is verified
//       and installed; meanwhile the window receives the DOM event "kovrix-updater" with detail
//       {event: "Started", data: {contentLength}} (null when unknown), then
//       {event: "Progress", data: {chunkLength}} per chunk, then {event: "Finished"}.
//   process_restart {} → starts the installed tree's executable and closes this window.
// The first two run on the bridge's workers; the settings are the compiled-in ones and the tree
// the executable was started from, found once at registration. A check also discards the tree
// an earlier update left behind: by then the running version has started.
#pragma once

#include <memory>

#include <webkit2/webkit2.h>

#include "shell/facilities.hpp"

namespace kovrix::shell {

class UpdaterEvents;

// Registers the three calls. Events reach the page once attach_updater_events() names the view.
std::shared_ptr<UpdaterEvents> add_updater_facilities(ShellFacilities& facilities);

// Main thread; the view must outlive the event loop.
void attach_updater_events(UpdaterEvents& events, WebKitWebView* view);

}  // namespace kovrix::shell
