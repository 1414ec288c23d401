// The updater's calls as the page reaches them through the bridge in the real window, in a
// build without an updater key: a check says "not configured" (which the page's classifier
// sorts accordingly), installing without a found update is refused, and bad arguments are
// refused as plain texts before anything runs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { invokeInPage, startWindow, waitFor } from "./harness.mjs";
import { classifyUpdateError } from "../../ui/js/errors.js";

const PROBE_PAGE = "kovrix://app/probe/index.html";

describe("the updater facility", () => {
  let w;

  before(async () => {
    w = await startWindow();
    await w.session.get(PROBE_PAGE);
    await waitFor("the probe page", () =>
      w.session.executeScript("return document.documentElement.dataset.probeReady === 'yes'"),
    );
  });

  after(async () => {
    const log = await w?.stop();
    assert.doesNotMatch(log ?? "", /ERROR: AddressSanitizer|runtime error:/);
  });

  test("a check in a build without a key is not configured", async () => {
    const outcome = await invokeInPage(w.session, "updater_check", {
      allowDowngrade: false,
      timeoutMs: 15000,
    });
    assert.equal(typeof outcome.rejected, "object", JSON.stringify(outcome));
    assert.match(outcome.rejected.message, /not configured/);
    assert.equal(classifyUpdateError(outcome.rejected).kind, "not_configured");
  });

  test("installing before a check found an update is refused", async () => {
    const outcome = await invokeInPage(w.session, "updater_download_and_install", {});
    assert.equal(typeof outcome.rejected, "object", JSON.stringify(outcome));
    assert.match(outcome.rejected.message, /no update to install/);
  });

  test("refuses bad arguments with a plain text", async () => {
    const cases = [
      ["updater_check", {}],
      ["updater_check", { allowDowngrade: false }],
      ["updater_check", { allowDowngrade: "no", timeoutMs: 15000 }],
      ["updater_check", { allowDowngrade: false, timeoutMs: "15000" }],
      ["updater_check", { allowDowngrade: false, timeoutMs: 0 }],
      ["updater_check", { allowDowngrade: false, timeoutMs: 1.5 }],
      ["updater_download_and_install", { version: "9.9.9" }],
      ["process_restart", { now: true }],
    ];
    for (const [name, args] of cases) {
      const outcome = await invokeInPage(w.session, name, args);
      assert.equal(typeof outcome.rejected, "string", `${name} ${JSON.stringify(args)}`);
    }
  });
});
