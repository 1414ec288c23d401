// The page's way to the installer's own updates and to a restart, as shell facilities:
//   updater_check {allowDowngrade: boolean, timeoutMs: positive integer}
//       → {version, body, date, currentVersion} or null; remembers the update it found.
//   updater_download_and_install {} → null once the update the last check found is verified
//       and installed; meanwhile the window receives the DOM event "kovrix-updater" with detail
//       {event: "Started", data: {contentLength}} (null when unknown), then
//       {event: "Progress", data: {chunkLength}} per chunk, then {event: "Finished"}.
//   process_restart {} → starts the installed tree's executable and closes this window. When
//       that fails after an installation, the previous tree is put back first (and the update
//       the last check found stays pending), and the error says which tree is in place.
// The first two run on the bridge's workers; the settings are the compiled-in ones and the tree
// the executable was started from, found once at registration. A check also discards what an
// earlier update left beside the tree, when this process runs the installed tree: the check at
// start-up of the version an update installed removes the tree it replaced, and the leftovers
// of an update that a crash interrupted.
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
