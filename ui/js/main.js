// Entry point: builds the markup, wires the buttons and starts the page.
import { onInstallUpdateClick } from "./app-update.js";
import {
  claudeOpen,
  claudePrepare,
  claudeRemove,
  claudeRepair,
  copyMcpUrl,
} from "./claude-actions.js";
import { onInstallPluginUpdateClick, onUpdateToolClick, scheduleBackgroundChecks } from "./checks.js";
import { openCodex, openLogs, prepare, remove, repair, verify } from "./codex-actions.js";
import { appRoot, lookUpElements } from "./dom.js";
import { PAGE_MARKUP } from "./markup.js";
import { applyButtonStates, setStatusIcon } from "./page.js";
import { startUp } from "./startup.js";
import { el } from "./state.js";

const HANDLERS = {
  prepare,
  repair,
  remove,
  verify,
  logs: openLogs,
  "open-codex": () => openCodex(false),
  "finish-update": () => openCodex(true),
  "install-update": onInstallUpdateClick,
  update: onUpdateToolClick,
  "install-plugin-update": onInstallPluginUpdateClick,
  "claude-prepare": claudePrepare,
  "claude-repair": claudeRepair,
  "claude-remove": claudeRemove,
  "claude-open": claudeOpen,
  "copy-mcp": copyMcpUrl,
};

// The page's own faces are compiled in and arrive in moments; the markup waits for them, so
// the first frame is drawn in them and nothing moves when they come. A face that cannot load,
// or not within the block period the style sheet gives text, leaves the fallback in place
// rather than no page at all.
const FACES = ['15px "Manrope"', '12px "JetBrains Mono"'];
const ALL_SUBSETS = "Kovrix Установка";
const FACE_WAIT_MS = 3000;

function loadFaces() {
  const loaded = Promise.all(FACES.map((face) => document.fonts.load(face, ALL_SUBSETS)));
  const given = new Promise((resolve) => window.setTimeout(resolve, FACE_WAIT_MS));
  return Promise.race([loaded, given]).catch(() => {});
}

// Turning icons stop while nobody can see them.
function followVisibility() {
  const apply = () =>
    document.documentElement.classList.toggle("is-unseen", document.visibilityState !== "visible");
  document.addEventListener("visibilitychange", apply);
  apply();
}

async function start() {
  await loadFaces();
  appRoot(document).innerHTML = PAGE_MARKUP;
  Object.assign(el, lookUpElements(document));
  setStatusIcon(el["status-icon"], "loading");
  setStatusIcon(el["claude-icon"], "loading");
  applyButtonStates();
  for (const [id, handler] of Object.entries(HANDLERS)) {
    el[id].addEventListener("click", () => handler());
  }
  followVisibility();
  scheduleBackgroundChecks(window, document);
  startUp();
}

start();
