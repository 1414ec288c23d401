import assert from "node:assert/strict";
import { test } from "node:test";

import {
  dependOn,
  setAppCheckStarted,
  setBusy,
  setClaudeStatus,
  setCodexStatus,
  setContentCheck,
  setContentCheckStarted,
  setPendingAppUpdate,
  state,
} from "../../ui/js/state.js";

// The page's state is one per process, so the parts drawn from it are registered once here.
const drawn = [];
const part = (name) => (current) => drawn.push({ name, seen: { ...current } });
dependOn(["codexStatus"], part("codex card"));
dependOn(["busy", "codexStatus", "claudeStatus", "contentCheck"], part("buttons"));
dependOn(["pendingAppUpdate", "codexStatus"], part("update tool"));

let changeWhileDrawing = false;
dependOn(["lastContentCheckAt"], () => {
  if (changeWhileDrawing) {
    setBusy(true);
  }
});

function drawnBy(change) {
  drawn.length = 0;
  change();
  return drawn.map((entry) => entry.name);
}

test("each setter changes its own value and no other", () => {
  const setters = [
    [setCodexStatus, "codexStatus", { phase: "not_prepared" }],
    [setClaudeStatus, "claudeStatus", { status: { phase: "not_prepared" } }],
    [setPendingAppUpdate, "pendingAppUpdate", { version: "1.6.0" }],
    [setBusy, "busy", true],
    [setContentCheck, "contentCheck", { state: "available" }],
    [setAppCheckStarted, "lastAppCheckAt", 1000],
    [setContentCheckStarted, "lastContentCheckAt", 2000],
  ];
  for (const [setter, key, value] of setters) {
    const before = { ...state };
    setter(value);
    assert.deepEqual({ ...state }, { ...before, [key]: value }, key);
  }
  setBusy(false);
});

test("a change redraws, in order and once each, the parts that read it, after storing it", () => {
  const status = { phase: "installed_bundle", appVersion: "1.5.0" };
  assert.deepEqual(drawnBy(() => setCodexStatus(status)), ["codex card", "buttons", "update tool"]);
  assert.ok(drawn.every((entry) => entry.seen.codexStatus === status));

  assert.deepEqual(drawnBy(() => setBusy(true)), ["buttons"]);
  assert.equal(drawn[0].seen.busy, true);
  assert.deepEqual(drawnBy(() => setBusy(false)), ["buttons"]);

  assert.deepEqual(drawnBy(() => setPendingAppUpdate(null)), ["update tool"]);
  assert.deepEqual(drawnBy(() => setAppCheckStarted(3000)), []);
});

test("a direct write is refused and changes nothing", () => {
  setBusy(false);
  assert.throws(() => {
    state.busy = true;
  }, /state\.busy changes only through its setter/);
  assert.throws(() => {
    delete state.codexStatus;
  }, TypeError);
  assert.equal(state.busy, false);
  assert.ok("codexStatus" in state);
});

test("a render that changes state is refused, and later changes still draw", () => {
  changeWhileDrawing = true;
  try {
    assert.throws(() => setContentCheckStarted(4000), /A render changed the page state/);
  } finally {
    changeWhileDrawing = false;
  }
  assert.equal(state.busy, false);
  assert.deepEqual(drawnBy(() => setBusy(true)), ["buttons"]);
  setBusy(false);
});

test("a part that depends on a state that does not exist is refused", () => {
  assert.throws(
    () => dependOn(["busy", "codexstatus"], () => {}),
    /No page state named codexstatus/,
  );
});
