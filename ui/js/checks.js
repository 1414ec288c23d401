// Both update checks together, the update tool, and the background schedule.
import { checkAppUpdate, installAppUpdate } from "./app-update.js";
import { checkContent, installContentUpdate } from "./content-update.js";
import { hideNotice, showNotices, whileBusy } from "./page.js";
import { state } from "./state.js";
import { CHECK_INTERVAL_MS, checkDue, singleFlight } from "./update-view.js";

// One run of each kind at a time; a second request gets the running one, so the notice of a
// check the user asked for while a background one ran is the background run's (none).
export const appCheckInFlight = singleFlight(checkAppUpdate);
export const contentCheckInFlight = singleFlight(checkContent);

function showAnswer(notice) {
  if (notice) {
    showNotices([notice]);
  }
}

// Each answer is shown as it comes; with both, the installer's is read first.
export async function checkAll(userAsked) {
  const answers = [null, null];
  const answered = (slot) => (notice) => {
    if (notice) {
      answers[slot] = notice;
      showNotices(answers.filter(Boolean));
    }
  };
  await Promise.allSettled([
    appCheckInFlight(userAsked).then(answered(0)),
    contentCheckInFlight(userAsked).then(answered(1)),
  ]);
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
      appCheckInFlight(false).then(showAnswer);
    }
    if (checkDue(state.lastContentCheckAt, now)) {
      contentCheckInFlight(false).then(showAnswer);
    }
  });
  win.setInterval(() => {
    if (!state.busy && doc.visibilityState === "visible") {
      checkAll(false);
    }
  }, CHECK_INTERVAL_MS);
}
