// Which of the fourteen action buttons are disabled for a given page state. Pure.

export const ACTION_BUTTONS = Object.freeze([
  "prepare",
  "open-codex",
  "repair",
  "install-update",
  "install-plugin-update",
  "finish-update",
  "verify",
  "update",
  "logs",
  "remove",
  "claude-prepare",
  "claude-open",
  "claude-repair",
  "claude-remove",
]);

// state: { busy, codexStatus, claudeStatus, contentCheck }. Busy disables all of them; a few
// stay disabled whatever busy is, because the target is not in a state where they make sense.
export function disabledButtons(state) {
  const { busy, codexStatus, claudeStatus, contentCheck } = state;
  const always = {
    "open-codex": !codexStatus || !codexStatus.canOpenCodex,
    "claude-open": !claudeStatus || !claudeStatus.status.canOpenCodex,
    "claude-remove": claudeStatus?.status.phase === "not_prepared",
    remove: codexStatus?.phase === "not_prepared",
    "install-plugin-update": contentCheck?.state !== "available",
  };
  return Object.fromEntries(ACTION_BUTTONS.map((id) => [id, Boolean(busy || always[id])]));
}
