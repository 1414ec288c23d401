import assert from "node:assert/strict";
import { test } from "node:test";

import { ACTION_BUTTONS, disabledButtons } from "../../ui/js/busy-rule.js";
import { appRoot, lookUpElements } from "../../ui/js/dom.js";
import { PAGE_MARKUP } from "../../ui/js/markup.js";

const codex = (phase, canOpenCodex) => ({ phase, canOpenCodex });
const claude = (phase, canOpenCodex) => ({ status: { phase, canOpenCodex } });

function disabledIds(state) {
  return Object.entries(disabledButtons(state))
    .filter(([, disabled]) => disabled)
    .map(([id]) => id)
    .sort();
}

test("busy disables all fourteen action buttons, whatever the statuses", () => {
  assert.equal(ACTION_BUTTONS.length, 14);
  assert.ok(!ACTION_BUTTONS.includes("copy-mcp"));
  const state = {
    busy: true,
    codexStatus: codex("ready_for_codex", true),
    claudeStatus: claude("ready_for_codex", true),
    contentCheck: { state: "available" },
  };
  assert.deepEqual(disabledIds(state), [...ACTION_BUTTONS].sort());
});

test("when idle, only the buttons that make no sense for the state stay disabled", () => {
  assert.deepEqual(
    disabledIds({ busy: false, codexStatus: null, claudeStatus: null, contentCheck: null }),
    ["claude-open", "install-plugin-update", "open-codex"],
  );
  assert.deepEqual(
    disabledIds({
      busy: false,
      codexStatus: codex("not_prepared", false),
      claudeStatus: claude("not_prepared", false),
      contentCheck: { state: "requires_installer_update" },
    }),
    ["claude-open", "claude-remove", "install-plugin-update", "open-codex", "remove"],
  );
  assert.deepEqual(
    disabledIds({
      busy: false,
      codexStatus: codex("installed_bundle", true),
      claudeStatus: claude("modified_files", false),
      contentCheck: { state: "available" },
    }),
    ["claude-open"],
  );
});

test("the markup carries every element the page looks up, of the right kind", () => {
  const ids = new Map();
  for (const match of PAGE_MARKUP.matchAll(/<(\w+)[^>]*\sid="([^"]+)"/g)) {
    assert.ok(!ids.has(match[2]), `duplicate id ${match[2]}`);
    ids.set(match[2], match[1].toUpperCase());
  }
  const doc = {
    getElementById: (id) => (ids.has(id) ? { id, tagName: ids.get(id) } : null),
  };
  const found = lookUpElements(doc);
  assert.equal(found["copy-mcp"].tagName, "BUTTON");
  assert.equal(found["update-progress"].tagName, "PROGRESS");
});

test("a missing or wrongly typed element stops the page with a readable error", () => {
  const fake = (override) => ({
    getElementById: (id) => {
      if (id in override) {
        return override[id];
      }
      if (id.endsWith("-progress")) {
        return { tagName: "PROGRESS" };
      }
      return { tagName: "BUTTON" };
    },
  });
  assert.throws(() => lookUpElements(fake({ notice: null })), { message: "Missing element #notice" });
  assert.throws(() => lookUpElements(fake({ verify: { tagName: "DIV" } })), {
    message: "#verify is not a button",
  });
  assert.throws(() => lookUpElements(fake({ "update-progress": { tagName: "DIV" } })), {
    message: "#update-progress is not a progress element",
  });
  assert.throws(() => appRoot({ getElementById: () => null }), { message: "App root is missing" });
});
