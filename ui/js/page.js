// Page-wide helpers: the busy rule, notices, status icons and the confirmation dialog.
import { disabledButtons } from "./busy-rule.js";
import { iconSvg, STATUS_ICONS } from "./icon.js";
import { el, state } from "./state.js";

export function applyButtonStates() {
  for (const [id, disabled] of Object.entries(disabledButtons(state))) {
    el[id].disabled = disabled;
  }
}

export function setBusy(value) {
  state.busy = value;
  applyButtonStates();
}

// Runs an action with busy set for its whole duration, cleared on success and failure alike.
export async function whileBusy(action) {
  setBusy(true);
  try {
    return await action();
  } finally {
    setBusy(false);
  }
}

function show(element, text, kind) {
  element.className = `notice notice-${kind}`;
  element.textContent = text;
  element.hidden = false;
}

function hide(element) {
  element.hidden = true;
  element.textContent = "";
}

export function showNotice(text, kind = "success") {
  show(el.notice, text, kind);
}

export function hideNotice() {
  hide(el.notice);
}

export function showClaudeNotice(text, kind = "success") {
  show(el["claude-notice"], text, kind);
}

export function hideClaudeNotice() {
  hide(el["claude-notice"]);
}

export function setStatusIcon(element, kind) {
  element.className = `icon status-icon is-${kind}`;
  element.innerHTML = STATUS_ICONS[kind] ? iconSvg(STATUS_ICONS[kind]) : "";
  const summary = element.closest(".status-summary");
  if (summary) {
    summary.dataset.status = kind;
  }
}

// The web view's modal dialog; OK means yes.
export function ask(question) {
  return window.confirm(question);
}
