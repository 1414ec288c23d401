import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const UI = join(dirname(fileURLToPath(import.meta.url)), "../../ui");
const read = (path) => readFileSync(join(UI, path), "utf8");
const html = read("index.html");

// Every module main.js reaches through its static imports, as paths under ui/.
function moduleGraph(entry) {
  const seen = new Set();
  const walk = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/^(?:import|export)\b[^;]*?\bfrom\s+"(\.[^"]+)"/gms)) {
      walk(join(dirname(file), m[1]));
    }
  };
  walk(join(UI, entry));
  return [...seen].map((file) => relative(UI, file));
}

const linked = (rel) =>
  [...html.matchAll(new RegExp(`<link rel="${rel}" href="([^"]+)"`, "g"))].map((m) => m[1]);

test("the document asks at once for every module the script imports, and for nothing else", () => {
  const modules = moduleGraph("js/main.js").filter((path) => path !== "js/main.js");
  assert.ok(modules.length > 10);
  assert.deepEqual(linked("modulepreload").sort(), modules.sort());
});

// Faces asked for ahead of the page's first command delay it (measured by bench/cold_start.sh);
// the style sheet fetches them when text is first drawn.
test("the document leaves the faces to the style sheet", () => {
  assert.deepEqual(linked("preload"), []);
});
