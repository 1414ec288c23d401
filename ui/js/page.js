// Page-wide helpers: the busy rule, notices, status icons and the confirmation dialog.
import { disabledButtons } from "./busy-rule.js";
import { el } from "./dom.js";
import { iconSvg, STATUS_ICONS } from "./icon.js";
import { noticeView } from "./notice-view.js";
import { setBusy } from "./state.js";

// Drawn from busy and the statuses the busy rule reads.
export function applyButtonStates(state) {
  for (const [id, disabled] of Object.entries(disabledButtons(state))) {
    el[id].disabled = disabled;
  }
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

// Smoothly, unless the user asked for less motion.
function scrollBehavior() {
  return window.matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth";
}

// An answer the user cannot see is no answer: the notice may sit far from the button that
// asked, so it is brought into view whenever it changes outside the visible part of the page.
function bringIntoView(element) {
  const box = element.getBoundingClientRect();
  if (box.top >= 0 && box.bottom <= window.innerHeight) {
    return;
  }
  element.scrollIntoView({ block: "nearest", behavior: scrollBehavior() });
}

// One answer is the notice's text; several are one line each, every line in its own colour.
function show(element, answers) {
  const view = noticeView(answers);
  element.className = `notice notice-${view.kind}`;
  if (view.parts.length === 1) {
    element.textContent = view.parts[0].text;
  } else {
    element.replaceChildren(
      ...view.parts.map((part) => {
        const line = document.createElement("span");
        line.className = "notice-part";
        line.dataset.kind = part.kind;
        line.textContent = part.text;
        return line;
      }),
    );
  }
  element.hidden = false;
  bringIntoView(element);
}

function hide(element) {
  element.hidden = true;
  element.textContent = "";
}

export function showNotice(text, kind = "success") {
  show(el.notice, [{ text, kind }]);
}

// Answers of several checks in the one notice, in the order given.
export function showNotices(answers) {
  show(el.notice, answers);
}

export function hideNotice() {
  hide(el.notice);
}

export function showClaudeNotice(text, kind = "success") {
  show(el["claude-notice"], [{ text, kind }]);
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
