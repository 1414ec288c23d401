import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { COMMANDS, UPDATER_COMMANDS } from "../../ui/js/commands.js";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "../..");
const read = (path) => readFileSync(join(ROOT, path), "utf8");
const names = (text, pattern) => [...text.matchAll(pattern)].map((m) => m[1]);

// The names the native side registers, in its order: a page name that drifted from them would
// only show as an "unknown command" refusal at run time.
test("the page names the registry's commands and the updater's, in their order", () => {
  const registered = names(read("src/app/registry.cpp"), /\{"(\w+)", CommandThread::/g);
  const updater = names(read("src/shell/updater_bridge.cpp"), /facilities\.add\("(\w+)"/g);
  assert.ok(registered.length > 0 && updater.length > 0, "no registration found to compare with");
  assert.deepEqual(Object.values(COMMANDS), registered);
  assert.deepEqual(Object.values(UPDATER_COMMANDS), updater);
});

test("no other module of the page spells a command name", () => {
  const all = [...Object.values(COMMANDS), ...Object.values(UPDATER_COMMANDS)];
  const spelt = [];
  for (const file of readdirSync(join(ROOT, "ui/js")).filter((f) => f !== "commands.js")) {
    const text = read(`ui/js/${file}`);
    spelt.push(...all.filter((name) => text.includes(`"${name}"`)).map((name) => `${file}: ${name}`));
  }
  assert.deepEqual(spelt, []);
});
