// Looks up every element the page uses, once, and refuses to start when one is missing or of
// the wrong kind: a silent null here would only surface later as a broken button.
import { ACTION_BUTTONS } from "./busy-rule.js";

const BUTTONS = [...ACTION_BUTTONS, "copy-mcp"];
const PROGRESS = ["update-progress", "plugin-update-progress"];
const OTHERS = [
  "version",
  "update-panel",
  "update-title",
  "update-message",
  "status-icon",
  "status-title",
  "status-message",
  "plugin-update-panel",
  "plugin-update-icon",
  "plugin-update-title",
  "plugin-update-message",
  "codex-update-panel",
  "codex-update-title",
  "codex-update-message",
  "notice",
  "details",
  "claude-step-folder",
  "claude-step-connector",
  "claude-step-project",
  "claude-icon",
  "claude-title",
  "claude-message",
  "claude-folder",
  "claude-folder-path",
  "claude-actions",
  "claude-mcp-url",
  "claude-notice",
  "update-caption",
];

// doc needs only getElementById; elements are told apart by tag name.
export function lookUpElements(doc) {
  const found = {};
  const take = (id, tagName, kind) => {
    const element = doc.getElementById(id);
    if (!element) {
      throw new Error(`Missing element #${id}`);
    }
    if (tagName && element.tagName !== tagName) {
      throw new Error(`#${id} is not ${kind}`);
    }
    found[id] = element;
  };
  OTHERS.forEach((id) => take(id));
  BUTTONS.forEach((id) => take(id, "BUTTON", "a button"));
  PROGRESS.forEach((id) => take(id, "PROGRESS", "a progress element"));
  return found;
}

// The page's elements by id, filled once at load from lookUpElements.
export const el = {};

export function appRoot(doc) {
  const root = doc.getElementById("app");
  if (!root) {
    throw new Error("App root is missing");
  }
  return root;
}
