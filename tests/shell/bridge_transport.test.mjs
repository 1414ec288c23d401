// The page's bridge over WebView2's one-way web messages, against a fake window.chrome.webview:
// calls and answers are paired by id whatever order the answers come in, errors come back as
// the same values as on WebKitGTK, and native events reach the window as DOM events.
import assert from "node:assert/strict";
import { test } from "node:test";

class FakeWebView extends EventTarget {
  posted = [];
  postMessage(message) {
    this.posted.push(structuredClone(message));
  }
  answer(data) {
    this.dispatchEvent(Object.assign(new Event("message"), { data }));
  }
}

const webview = new FakeWebView();
globalThis.window = Object.assign(new EventTarget(), { chrome: { webview } });
const { invoke } = await import("../../ui/js/bridge.js");

test("answers are paired with their calls by id, in any order", async () => {
  const first = invoke("get_status");
  const second = invoke("prepare_plugin", { allowModified: false, allowDowngrade: true });
  const [a, b] = webview.posted.slice(-2);
  assert.deepEqual(a.name, "get_status");
  assert.deepEqual(a.args, {});
  assert.deepEqual(b.args, { allowModified: false, allowDowngrade: true });
  assert.notEqual(a.id, b.id);
  webview.answer({ id: 999_999, ok: "nobody's" });
  webview.answer({ id: b.id, ok: { phase: "ready_for_codex" } });
  webview.answer({ id: a.id, ok: null });
  assert.deepEqual(await second, { phase: "ready_for_codex" });
  assert.equal(await first, null);
});

test("a command's error arrives as the error object, a refusal as its text", async () => {
  const failed = invoke("open_logs");
  const refused = invoke("no_such_command");
  const [f, r] = webview.posted.slice(-2);
  const error = { code: "io_error", message: "Ошибка", details: ["/a"] };
  webview.answer({ id: f.id, error: JSON.stringify(error) });
  webview.answer({ id: r.id, error: 'unknown command "no_such_command"' });
  await assert.rejects(failed, (value) => {
    assert.deepEqual(value, error);
    return true;
  });
  await assert.rejects(refused, (value) => value === 'unknown command "no_such_command"');
});

test("native events are dispatched on the window with their detail", () => {
  const seen = [];
  window.addEventListener("kovrix-updater", (event) => seen.push(event.detail));
  webview.answer({ event: "kovrix-updater", detail: { event: "Progress", data: { chunkLength: 5 } } });
  webview.answer("not an object");
  assert.deepEqual(seen, [{ event: "Progress", data: { chunkLength: 5 } }]);
});
