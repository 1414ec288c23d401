import assert from "node:assert/strict";
import { test } from "node:test";

import { copyableText, isReloadKey } from "../../ui/js/copy-menu.js";

const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, ...mods });

test("the reload keys of both web engines are taken, other keys and shortcuts are not", () => {
  const cases = [
    [key("F5"), true],
    [key("F5", { ctrlKey: true }), true],
    [key("r", { ctrlKey: true }), true],
    [key("R", { ctrlKey: true, shiftKey: true }), true],
    [key("r", { metaKey: true }), true],
    [key("BrowserRefresh"), true],
    [key("r"), false],
    [key("r", { ctrlKey: true, altKey: true }), false],
    [key("c", { ctrlKey: true }), false],
    [key("F6"), false],
    [key("Enter"), false],
  ];
  for (const [event, taken] of cases) {
    assert.equal(isReloadKey(event), taken, JSON.stringify(event));
  }
});

// Just enough of an element for closest(): a chain of ids up to the root.
function node(id, text = "", parent = null) {
  return {
    id,
    textContent: text,
    closest(selector) {
      for (let n = this; n; n = n.parent) if (selector === `#${n.id}`) return n;
      return null;
    },
    parent,
  };
}

test("the menu copies a selection first, else the MCP address it was opened on, else nothing", () => {
  const address = node("claude-mcp-url", " https://kovrix.app/mcp/v3\n");
  const inside = node("", "", address);
  const heading = node("codex-heading", "Установка плагина в Codex");
  const selection = (text) => ({ toString: () => text });
  assert.equal(copyableText(selection("Kovrix"), heading), "Kovrix");
  assert.equal(copyableText(selection("Kovrix"), address), "Kovrix");
  assert.equal(copyableText(selection(""), address), "https://kovrix.app/mcp/v3");
  assert.equal(copyableText(selection(" \n"), inside), "https://kovrix.app/mcp/v3");
  assert.equal(copyableText(selection(""), heading), "");
  assert.equal(copyableText(null, heading), "");
  assert.equal(copyableText(selection("   "), heading), "");
});
