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

test("the document asks at once for the faces the style sheet declares", () => {
  const faces = [...read("styles.css").matchAll(/src: url\(([^)]+\.woff2)\)/g)].map((m) => m[1]);
  assert.equal(faces.length, 4);
  assert.deepEqual(linked("preload").sort(), faces.sort());
  for (const face of faces) {
    // A face fetched without CORS mode would be fetched a second time by the style sheet.
    assert.match(html, new RegExp(`href="${face}" as="font" type="font/woff2" crossorigin>`));
  }
});
