// Driving the page in the real window as a user would: reading its elements, pressing buttons,
// answering its questions, and tracing what it showed while an action ran (progress and notices
// change faster than a test can poll, so a page-side observer keeps every state it passed).
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { EXECUTABLE, waitFor } from "./harness.mjs";

const SCREENSHOTS = process.env.KOVRIX_SCREENSHOT_DIR;

// Commands the executable registers today; a test whose commands are not there yet is skipped
// with their names rather than failing on the page's (correct) error handling.
export const REGISTERED = (() => {
  const help = spawnSync(EXECUTABLE ?? "false", ["--help"], { encoding: "utf8" }).stdout ?? "";
  const list = help.split("commands:")[1] ?? "";
  return new Set(list.split("\n").map((line) => line.trim().split(" ")[0]).filter(Boolean));
})();
export function needs(...commands) {
  const missing = commands.filter((name) => !REGISTERED.has(name));
  return missing.length > 0 ? `needs ${missing.join(", ")}` : false;
}

// One snapshot of the elements a test looks at: text, hidden, disabled, classes and data-state.
export function snapshot(session, ids) {
  return session.executeScript(
    `return Object.fromEntries(arguments[0].map((id) => {
       const e = document.getElementById(id);
       return [id, e && { text: e.textContent.trim(), hidden: e.hidden || !!e.closest("[hidden]"),
         disabled: !!e.disabled, className: e.className, state: e.dataset.state ?? null,
         status: e.dataset.status ?? null, hasSvg: !!e.querySelector("svg") }];
     }));`,
    ids,
  );
}

export async function text(session, id) {
  return (await snapshot(session, [id]))[id].text;
}

// Whether the page has stopped scrolling: a notice that changed out of sight scrolls smoothly
// into view, and a click aimed while the page moves would land beside its button.
function still(session) {
  return session.executeAsyncScript(
    `const done = arguments[0];
     const y = window.scrollY;
     requestAnimationFrame(() => requestAnimationFrame(() => done(window.scrollY === y)));`,
  );
}

// The start-up sequence and every action end with busy cleared, which re-enables `verify`;
// idle also waits for the page to come to rest.
export async function idle(session) {
  await waitFor("the page to be idle", () =>
    session.executeScript(
      "const b = document.getElementById('verify'); return !!b && !b.disabled",
    ),
  );
  await waitFor("the page to stop scrolling", () => still(session));
}

// Answers the page's confirmation dialog and returns its question.
export async function answer(session, accept) {
  const alert = await waitFor("the confirmation dialog", async () => {
    try {
      return await session.switchTo().alert();
    } catch {
      return null;
    }
  });
  const question = await alert.getText();
  await (accept ? alert.accept() : alert.dismiss());
  return question;
}

// Presses a button as the user would (with the mouse, or with Enter on it when `keyboard`),
// answers its question when one is given, and waits for the action to end: every action that
// reaches a command ends by showing its notice, so the notice is hidden first and its
// reappearance marks the end. Answers the question asked.
export async function act(session, id, { notice = "notice", accept, keyboard = false } = {}) {
  await session.executeScript(`document.getElementById("${notice}").hidden = true`);
  if (keyboard) {
    await session.executeScript(`document.getElementById("${id}").focus()`);
    await session.actions().sendKeys(Key.ENTER).perform();
  } else {
    await session.findElement({ id }).click();
  }
  const question = accept === undefined ? null : await answer(session, accept);
  if (accept !== false) {
    await waitFor(`the end of #${id}`, () =>
      session.executeScript(
        `return !document.getElementById("${notice}").hidden &&
                !document.getElementById("verify").disabled`,
      ),
    );
  }
  await waitFor("the page to stop scrolling", () => still(session));
  return question;
}

// From now on, every distinct state the elements `ids` pass through is kept in the page, the
// current one first: { text, hidden, className, value, max } per state.
export function startTrace(session, ids) {
  return session.executeScript(
    `const ids = arguments[0];
     const read = (id) => {
       const e = document.getElementById(id);
       const parts = [...e.querySelectorAll(".notice-part")].map((p) => ({ text: p.textContent.trim(), kind: p.dataset.kind }));
       return { text: e.textContent.trim(), hidden: e.hidden || !!e.closest("[hidden]"),
         className: e.className,
         value: e.hasAttribute("value") ? e.getAttribute("value") : null,
         max: e.hasAttribute("max") ? e.getAttribute("max") : null,
         ...(parts.length > 0 ? { parts } : {}) };
     };
     window.kovrixTrace?.observer.disconnect();
     const seen = Object.fromEntries(ids.map((id) => [id, [read(id)]]));
     const note = () => {
       for (const id of ids) {
         const now = read(id);
         const list = seen[id];
         if (JSON.stringify(now) !== JSON.stringify(list[list.length - 1])) list.push(now);
       }
     };
     const observer = new MutationObserver(note);
     observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
     window.kovrixTrace = { observer, seen };`,
    ids,
  );
}

export function readTrace(session) {
  return session.executeScript("return window.kovrixTrace.seen");
}

// The answers one traced notice state shows: its lines when it holds several, else its text.
function answersOf(state) {
  if (state.hidden || !state.text) return [];
  return state.parts ?? [{ text: state.text, kind: /\bnotice-(\w+)\b/.exec(state.className)?.[1] ?? null }];
}

// The notices a trace saw shown after it started, as { text, kind }, in the order they
// appeared. A notice that holds several answers counts each of them once, when it appears; an
// answer that stays while another joins it is not counted again.
export function noticesShown(states) {
  const shown = [];
  for (let i = 1; i < states.length; i += 1) {
    const before = answersOf(states[i - 1]).map((a) => a.text);
    const now = answersOf(states[i]);
    const continues = states[i - 1].parts !== undefined || states[i].parts !== undefined;
    shown.push(...now.filter((a) => !(continues && before.includes(a.text))));
  }
  return shown;
}

// Presses a button and waits until the action it starts has ended (busy cleared again).
export async function press(session, id) {
  await session.findElement({ id }).click();
  await idle(session);
}

// Right after the window changes size WebKit may have no frame of the new size to give yet
// and refuses the shot; the next frame has one.
async function shoot(session) {
  for (let attempt = 1; ; attempt += 1) {
    await session.executeAsyncScript("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))");
    try {
      return await session.takeScreenshot();
    } catch (error) {
      if (attempt === 5) throw error;
    }
  }
}

// Shots of the whole page into KOVRIX_SCREENSHOT_DIR, when it is set, to be looked at.
export async function screenshot(session, name) {
  if (!SCREENSHOTS) return;
  mkdirSync(SCREENSHOTS, { recursive: true });
  // The whole column, one viewport at a time.
  const height = await session.executeScript("return document.documentElement.scrollHeight");
  const view = await session.executeScript("return window.innerHeight");
  for (let top = 0, part = 1; top < height; top += view, part += 1) {
    await session.executeScript(`window.scrollTo(0, ${top})`);
    writeFileSync(join(SCREENSHOTS, `${name}-${part}.png`), await shoot(session), "base64");
  }
  await session.executeScript("window.scrollTo(0, 0)");
}

// Whether the element lies wholly inside the visible part of the page.
export function inView(session, id) {
  return session.executeScript(
    `const box = document.getElementById(arguments[0]).getBoundingClientRect();
     return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;`,
    id,
  );
}

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The accessibility rules' serious and critical findings on the page as it stands, as
// { id, impact, targets } per rule broken (each target with what is wrong with it); empty when
// there are none.
export async function accessibilityFindings(session) {
  const loaded = await session.executeScript("return typeof window.axe === 'object'");
  if (!loaded) await session.executeScript(`${AXE_SOURCE}\nreturn true;`);
  const violations = await session.executeAsyncScript(
    `const done = arguments[0];
     window.axe.run(document, { resultTypes: ["violations"] })
       .then((r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact,
         targets: v.nodes.map((n) => \`\${n.target.join(" ")}: \${n.failureSummary}\`) }))),
             (e) => done([{ id: "axe failed", impact: "critical", targets: [String(e)] }]));`,
  );
  return violations.filter((v) => v.impact === "serious" || v.impact === "critical");
}

// Shots of the page at the window's initial width and at its narrowest, named <name>-<width>,
// when KOVRIX_SCREENSHOT_DIR is set; the window is left at its initial width.
export async function screenshotWidths(session, name) {
  if (!SCREENSHOTS) return;
  const window = session.manage().window();
  for (const width of [820, 680]) {
    await window.setRect({ width, height: 720 });
    await waitFor(`a window ${width} px wide`, () => session.executeScript(`return window.innerWidth === ${width}`));
    await screenshot(session, `${name}-${width}`);
  }
  await window.setRect({ width: 820, height: 720 });
}
