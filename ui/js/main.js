// Entry point: builds the markup, wires the buttons and starts the page.
import { copyMcpUrl, openLogs, targetActions, verify } from "./actions.js";
import { onInstallUpdateClick, renderUpdateBanner, renderUpdateTool } from "./app-update.js";
import { onInstallPluginUpdateClick, onUpdateToolClick, scheduleBackgroundChecks } from "./checks.js";
import { renderClaudeCard } from "./claude-card.js";
import { renderCodexCard } from "./codex-card.js";
import { renderPluginUpdatePanel } from "./content-update.js";
import { installCopyMenu } from "./copy-menu.js";
import { appRoot, el, lookUpElements } from "./dom.js";
import { syncing } from "./first-call.js";
import { focusFollower } from "./focus-return.js";
import { PAGE_MARKUP } from "./markup.js";
import { applyButtonStates, setStatusIcon } from "./page.js";
import { startUp } from "./startup.js";
import { dependOn, state } from "./state.js";

// Which parts of the page are drawn from which state; a setter redraws the parts that read
// what it set. The focus is noted before busy disables the focused button.
const RENDERS = [
  [["busy"], focusFollower(document)],
  [["codexStatus"], renderCodexCard],
  [["claudeStatus"], renderClaudeCard],
  [["contentCheck"], renderPluginUpdatePanel],
  [["pendingAppUpdate"], renderUpdateBanner],
  [["pendingAppUpdate", "codexStatus"], renderUpdateTool],
  [["busy", "codexStatus", "claudeStatus", "contentCheck"], applyButtonStates],
];

const codex = targetActions("codex");
const claude = targetActions("claude");

const HANDLERS = {
  prepare: codex.prepare,
  repair: codex.repair,
  remove: codex.remove,
  verify,
  logs: openLogs,
  "open-codex": () => codex.open(false),
  "finish-update": () => codex.open(true),
  "install-update": onInstallUpdateClick,
  update: onUpdateToolClick,
  "install-plugin-update": onInstallPluginUpdateClick,
  "claude-prepare": claude.prepare,
  "claude-repair": claude.repair,
  "claude-remove": claude.remove,
  "claude-open": claude.open,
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
  for (const [keys, render] of RENDERS) {
    dependOn(keys, render);
  }
  setStatusIcon(el["status-icon"], "loading");
  setStatusIcon(el["claude-icon"], "loading");
  applyButtonStates(state);
  for (const [id, handler] of Object.entries(HANDLERS)) {
    el[id].addEventListener("click", () => handler());
  }
  installCopyMenu(document);
  followVisibility();
  scheduleBackgroundChecks(window, document);
  startUp(syncing);
}

start();
