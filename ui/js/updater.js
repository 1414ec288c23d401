// The installer's own updater, reached through the bridge. Its failures are free texts (or
// error objects carrying one); the page classifies them, it never parses them further.
import { invoke } from "./bridge.js";
import { UPDATER_COMMANDS } from "./commands.js";

export const UPDATE_CHECK_TIMEOUT_MS = 15_000;

// The native side pushes download events as this DOM event on window, with detail
// { event: "Started", data: { contentLength } } (contentLength null when unknown),
// { event: "Progress", data: { chunkLength } } or { event: "Finished" }.
export const UPDATER_EVENT = "kovrix-updater";

// Answers the found update { version, body, date, currentVersion }, or null when the running
// version is the newest. Downgrades are never offered.
export function checkForUpdate() {
  return invoke(UPDATER_COMMANDS.updaterCheck, { allowDowngrade: false, timeoutMs: UPDATE_CHECK_TIMEOUT_MS });
}

// Downloads, verifies and installs the update the last check found, reporting its events to
// onEvent while it runs.
export async function downloadAndInstall(onEvent) {
  const listener = (event) => onEvent(event.detail);
  window.addEventListener(UPDATER_EVENT, listener);
  try {
    await invoke(UPDATER_COMMANDS.updaterDownloadAndInstall, {});
  } finally {
    window.removeEventListener(UPDATER_EVENT, listener);
  }
}

export function restart() {
  return invoke(UPDATER_COMMANDS.processRestart, {});
}
