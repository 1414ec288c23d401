// Both update checks together, the update tool, and the background schedule.
import { checkAppUpdate, installAppUpdate } from "./app-update.js";
import { checkContent, installContentUpdate } from "./content-update.js";
import { hideNotice, whileBusy } from "./page.js";
import { state } from "./state.js";
import { CHECK_INTERVAL_MS, checkDue, singleFlight } from "./update-view.js";

// One run of each kind at a time; a second request gets the running one, so the notice of a
// check the user asked for while a background one ran is the background run's (none).
export const appCheckInFlight = singleFlight(checkAppUpdate);
export const contentCheckInFlight = singleFlight(checkContent);

export async function checkAll(userAsked) {
  await Promise.allSettled([appCheckInFlight(userAsked), contentCheckInFlight(userAsked)]);
}

export async function onUpdateToolClick() {
  if (state.busy) {
    return;
  }
  hideNotice();
  await whileBusy(() => (state.pendingAppUpdate ? installAppUpdate() : checkAll(true)));
}

export function onInstallPluginUpdateClick() {
  return installContentUpdate();
}

export function scheduleBackgroundChecks(win, doc) {
  win.addEventListener("focus", () => {
    if (state.busy) {
      return;
    }
    const now = Date.now();
    if (checkDue(state.lastAppCheckAt, now)) {
      appCheckInFlight(false);
    }
    if (checkDue(state.lastContentCheckAt, now)) {
      contentCheckInFlight(false);
    }
  });
  win.setInterval(() => {
    if (!state.busy && doc.visibilityState === "visible") {
      checkAll(false);
    }
  }, CHECK_INTERVAL_MS);
}
