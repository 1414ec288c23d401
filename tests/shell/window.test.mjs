// The real window under a private X server, driven through WebDriver: its geometry and title,
// the page's origin and policy, every kind of bridge answer, the link handler and the refusal
// to leave the app's origin, and that closing the window ends the process cleanly and leaves none
// of the engine's data behind.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Key } from "selenium-webdriver";
import {
  EXECUTABLE,
  SCREEN,
  invokeInPage,
  makeHome,
  openedUrls,
  startWindow,
  startXServer,
  windowEnv,
  waitFor,
  waitForOpened,
} from "./harness.mjs";

const PROBE_PAGE = "kovrix://app/probe/index.html";
const PROGRAM = "kovrix-codex-plugin-installer";
const SANITIZER_FINDING = /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer/;

test("without a display says so in one line and points to the command line", () => {
  const run = spawnSync(EXECUTABLE, [], {
    env: { PATH: process.env.PATH, HOME: process.env.HOME ?? "/nonexistent" },
    encoding: "utf8",
    timeout: 120_000,
  });
  assert.equal(run.status, 1);
  const lines = run.stderr.split("\n").filter(Boolean);
  assert.equal(lines.length, 1, run.stderr);
  assert.match(lines[0], /^failed to run Kovrix Plugin Dunvo: .*--help/);
});

describe("the window", () => {
  let w;

  before(async () => {
    w = await startWindow();
  });

  after(async () => {
    const log = await w?.stop();
    assert.doesNotMatch(log ?? "", SANITIZER_FINDING);
  });

  test("opens index.html of the app's origin with the product title, centred at 820 × 720", async () => {
    assert.equal(await w.session.getCurrentUrl(), "kovrix://app/index.html");
    const rect = await w.session.manage().window().getRect();
    assert.deepEqual({ width: rect.width, height: rect.height }, { width: 820, height: 720 });
    assert.equal(rect.x * 2 + rect.width, SCREEN.width);
    assert.equal(rect.y * 2 + rect.height, SCREEN.height);
    // What the X server itself knows: one mapped top-level window of that title (GTK's hidden
    // 10 × 10 leader window shares the name), its geometry, role and size hints.
    const tree = spawnSync("xwininfo", ["-display", w.display, "-root", "-tree"], { encoding: "utf8" });
    const windows = tree.stdout
      .split("\n")
      .filter((line) => line.includes('"Kovrix Plugin Dunvo":') && !line.includes(" 10x10+"));
    assert.equal(windows.length, 1, tree.stdout);
    const [x, y] = [(SCREEN.width - 820) / 2, (SCREEN.height - 720) / 2];
    assert.ok(windows[0].includes(` 820x720+${x}+${y} `), windows[0]);
    const id = windows[0].trim().split(" ")[0];
    const props = spawnSync(
      "xprop",
      ["-display", w.display, "-id", id, "WM_WINDOW_ROLE", "WM_NORMAL_HINTS", "_NET_WM_NAME"],
      { encoding: "utf8" },
    );
    assert.match(props.stdout, /WM_WINDOW_ROLE\(STRING\) = "main"/);
    assert.match(props.stdout, /_NET_WM_NAME\(UTF8_STRING\) = "Kovrix Plugin Dunvo"/);
    assert.match(props.stdout, /program specified minimum size: 680 by 600/);
    assert.doesNotMatch(props.stdout, /maximum size/);
  });

  test("keeps its minimum size and grows without a maximum", async () => {
    const window = w.session.manage().window();
    await window.setRect({ width: 300, height: 200 });
    let rect = await window.getRect();
    assert.deepEqual({ width: rect.width, height: rect.height }, { width: 680, height: 600 });
    await window.setRect({ width: 1200, height: 1000 });
    rect = await window.getRect();
    assert.deepEqual({ width: rect.width, height: rect.height }, { width: 1200, height: 1000 });
    await window.setRect({ width: 820, height: 720 });
  });

  test("serves the pages with the content security policy and refuses inline script", async () => {
    await openProbePage(w.session);
    const policy = await w.session.executeAsyncScript(
      `const done = arguments[0];
       fetch("/probe/index.html").then((r) => done(r.headers.get("Content-Security-Policy")));`,
    );
    assert.equal(
      policy,
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
        "img-src 'self' data:; connect-src 'self' https://kovrix.app",
    );
    const page = await w.session.executeScript(
      `let evalRan = false;
       try { evalRan = window.eval("true"); } catch (e) { evalRan = e.name; }
       return { inline: window.inlineScriptRan ?? null, evalRan, secure: window.isSecureContext };`,
    );
    assert.deepEqual(page, { inline: null, evalRan: "EvalError", secure: true });
  });

  test("ends the process when the window is closed, leaving no folders of the engine's", async () => {
    assert.ok(w.appAlive());
    await w.session.close();
    await waitFor("the process to end", () => !w.appAlive());
    // The page's engine keeps its data in memory: nothing of it under the data or cache home,
    // where it would otherwise put folders named after the program.
    const cache = join(w.home.home, ".cache");
    const engine = (root) => (existsSync(root) ? readdirSync(root) : []).filter((n) => n.includes(PROGRAM));
    assert.deepEqual(engine(w.home.data), []);
    assert.deepEqual(engine(cache), []);
  });
});

async function openProbePage(session) {
  await session.get(PROBE_PAGE);
  await waitFor("the probe page", () =>
    session.executeScript("return document.documentElement.dataset.probeReady === 'yes'"),
  );
}

describe("the bridge", () => {
  let w;

  before(async () => {
    w = await startWindow();
    await openProbePage(w.session);
  });

  after(async () => {
    const log = await w?.stop();
    assert.doesNotMatch(log ?? "", SANITIZER_FINDING);
  });

  test("resolves with the payload of a UI-thread command run on the main thread", async () => {
    for (const flag of [true, false]) {
      assert.deepEqual(await invokeInPage(w.session, "probe_echo", { flag }), {
        resolved: { flag, text: 'Проверка "связи" ✓', onMainThread: true },
      });
    }
  });

  test("rejects with the command's error object, details included", async () => {
    assert.deepEqual(await invokeInPage(w.session, "probe_fail", {}), {
      rejected: {
        code: "probe_failed",
        message: "Проверочный отказ: a/b.txt",
        details: ["a/b.txt", "c d/e.md"],
      },
    });
  });

  test("refuses unknown names and missing or non-boolean arguments with a plain text", async () => {
    const cases = [
      ["no_such_command", {}],
      ["probe_echo", {}],
      ["probe_echo", { flag: "true" }],
      ["probe_echo", { flag: 1 }],
      ["probe_echo", { flag: null }],
    ];
    for (const [name, args] of cases) {
      const outcome = await invokeInPage(w.session, name, args);
      assert.equal(typeof outcome.rejected, "string", `${name} ${JSON.stringify(args)}`);
      assert.ok(outcome.rejected.length > 0);
    }
  });

  test("answers the installer's own commands from the registry", async () => {
    // A fresh home: the status reads answer "not_prepared", and the Claude read creates nothing.
    const claude = await invokeInPage(w.session, "get_claude_status", {});
    assert.equal(claude.resolved?.status?.phase, "not_prepared", JSON.stringify(claude));
    assert.equal(claude.resolved.folderPath, join(w.home.home, "Kovrix"));
    assert.equal(existsSync(join(w.home.home, "Kovrix")), false);
    const codex = await invokeInPage(w.session, "get_status", {});
    assert.equal(codex.resolved?.phase, "not_prepared", JSON.stringify(codex));
    assert.equal(codex.resolved.appVersion, "1.5.0");
  });

  test("runs a background command to its answer while a UI-thread command holds the main thread", async () => {
    // The UI command waits until the background one has finished; that can only happen when
    // the background command runs on a worker while the main thread is held.
    const outcome = await w.session.executeAsyncScript(
      `const done = arguments[0];
       Promise.allSettled([
         window.probe.invoke("probe_background_gate", {}),
         window.probe.invoke("probe_ui_gate", {}),
       ]).then(done);`,
    );
    assert.deepEqual(outcome, [
      { status: "fulfilled", value: { sawUiWaiting: true, onMainThread: false } },
      { status: "fulfilled", value: { sawBackgroundDone: true, onMainThread: true } },
    ]);
  });
});

describe("links and navigation", () => {
  let w;

  before(async () => {
    w = await startWindow();
    await openProbePage(w.session);
  });

  after(async () => {
    const log = await w?.stop();
    assert.doesNotMatch(log ?? "", SANITIZER_FINDING);
  });

  // Each link is added to the probe page, clicked as a user would, and either reaches the
  // system's handler or nothing at all; the page never leaves.
  const links = [
    { id: "blank-http", href: "http://links.example/blank?q=1&w=%D0%B9", target: "_blank", opens: true },
    { id: "blank-mailto", href: "mailto:someone@links.example", target: "_blank", opens: true },
    { id: "ctrl-https", href: "https://links.example/ctrl", keys: [Key.CONTROL], opens: true },
    { id: "shift-tel", href: "tel:+15550100", keys: [Key.SHIFT], opens: true },
    { id: "plain-https", href: "https://links.example/plain", opens: false },
    { id: "blank-ftp", href: "ftp://links.example/file", target: "_blank", opens: false },
    { id: "blank-alt", href: "https://links.example/alt", target: "_blank", keys: [Key.ALT], opens: false },
    { id: "blank-cancelled", href: "https://links.example/cancelled", target: "_blank", cancelled: true, opens: false },
    { id: "blank-last", href: "https://links.example/last", target: "_blank", opens: true },
  ];

  test("sends qualifying link clicks to the system handler and keeps the page", async () => {
    await w.session.executeScript(
      `const list = document.getElementById("links");
       for (const link of arguments[0]) {
         const a = document.createElement("a");
         a.id = link.id;
         a.href = link.href;
         a.textContent = link.id;
         if (link.target) a.target = link.target;
         if (link.cancelled) a.addEventListener("click", (e) => e.preventDefault());
         list.append(a, document.createElement("br"));
       }
       window.pageMarker = "still here";`,
      links,
    );
    for (const link of links) {
      const element = await w.session.findElement({ id: link.id });
      const keys = link.keys ?? [];
      let actions = w.session.actions();
      for (const key of keys) actions = actions.keyDown(key);
      actions = actions.click(element);
      for (const key of keys) actions = actions.keyUp(key);
      await actions.perform();
    }
    const expected = links.filter((l) => l.opens).map((l) => l.href);
    const opened = await waitForOpened(w.home, expected.length);
    assert.deepEqual([...opened].sort(), [...expected].sort());
    assert.equal(await w.session.getCurrentUrl(), PROBE_PAGE);
    assert.equal(await w.session.executeScript("return window.pageMarker"), "still here");
  });

  test("refuses a page's navigation to another origin", async () => {
    await w.session.executeScript(
      `window.pageMarker = "before navigation";
       location.href = "https://elsewhere.example/";`,
    );
    // Bridge messages and navigation requests reach the shell in order: once this call is
    // answered the navigation has been decided.
    await invokeInPage(w.session, "probe_echo", { flag: true });
    assert.equal(await w.session.getCurrentUrl(), PROBE_PAGE);
    assert.equal(await w.session.executeScript("return window.pageMarker"), "before navigation");
    assert.ok(!openedUrls(w.home).includes("https://elsewhere.example/"));
  });
});

// At 200 % the 1280 × 1024 screen is 640 × 512 logical pixels, fewer than the minimum size.
describe("the window at 200 % on a screen smaller than its minimum", () => {
  let w;

  before(async () => {
    w = await startWindow({ env: { GDK_SCALE: "2" } });
  });

  after(async () => {
    const log = await w?.stop();
    assert.doesNotMatch(log ?? "", SANITIZER_FINDING);
  });

  test("lowers its minimum to the monitor's work area and can be made that small", async () => {
    await w.session.manage().window().setRect({ width: 300, height: 200 });
    const device = await waitFor("the window's size hints", () => {
      const tree = spawnSync("xwininfo", ["-display", w.display, "-root", "-tree"], { encoding: "utf8" }).stdout;
      const line = tree.split("\n").find((l) => l.includes('"Kovrix Plugin Dunvo":') && !l.includes(" 10x10+"));
      if (!line) return null;
      const hints = spawnSync("xprop", ["-display", w.display, "-id", line.trim().split(" ")[0], "WM_NORMAL_HINTS"], {
        encoding: "utf8",
      }).stdout;
      const minimum = /program specified minimum size: (\d+) by (\d+)/.exec(hints);
      const size = /\s(\d+)x(\d+)[+-]/.exec(line);
      return minimum && { minimum: minimum.slice(1).map(Number), size: size.slice(1).map(Number) };
    });
    // In device pixels: both limits are cut to the screen, which has fewer than 680 × 600.
    assert.deepEqual(device.minimum, [SCREEN.width, SCREEN.height]);
    assert.ok(device.size[0] <= SCREEN.width && device.size[1] <= SCREEN.height, JSON.stringify(device));
  });
});

// The window as the user has it, without WebDriver (which answers only the engine's own
// boxes): the questions come in the window's own dialog, and Enter there never says yes.
describe("the window's own question dialog", () => {
  let x;
  let home;
  let app;
  const env = () => windowEnv(x, home);
  const xdotool = (...args) =>
    spawnSync("xdotool", args, { env: { PATH: process.env.PATH, DISPLAY: x.display }, encoding: "utf8" });
  const windows = () => xdotool("search", "--onlyvisible", "--name", "^Kovrix Plugin Dunvo$").stdout.split("\n").filter(Boolean);
  const type = (id, ...keys) => {
    xdotool("windowfocus", "--sync", id);
    xdotool("key", "--delay", "100", ...keys);
  };

  before(async () => {
    x = await startXServer();
    home = makeHome();
  });

  after(async () => {
    app?.kill();
    x?.child.kill();
    rmSync(home.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test("Enter on the removal question is «Отмена»; removing takes a deliberate move to «Продолжить»", async () => {
    const marketplace = join(home.data, "app.kovrix.codex-plugin-installer", "marketplace", ".agents/plugins/marketplace.json");
    const prepared = spawnSync(EXECUTABLE, ["invoke", "prepare_plugin", JSON.stringify({ allowModified: false, allowDowngrade: false })], { env: env(), encoding: "utf8" });
    assert.equal(prepared.status, 0, prepared.stderr);
    assert.ok(existsSync(marketplace));

    app = spawn(EXECUTABLE, [], { env: { ...env(), G_MESSAGES_DEBUG: "kovrix-bridge" }, stdio: ["ignore", "pipe", "pipe"] });
    let log = "";
    app.stdout.on("data", (chunk) => (log += chunk));
    app.stderr.on("data", (chunk) => (log += chunk));
    // The start-up sequence ends with the Claude status; busy is cleared before it.
    await waitFor("the start-up sequence", () => /answered get_claude_status/.test(log));
    await sleep(1000);
    const [main] = windows();
    assert.ok(main, log);

    // From the top of the page, backwards: the privacy link, then the last tool, «Удалить файлы».
    type(main, "shift+Tab", "shift+Tab", "Return");
    const dialog = await waitFor("the question", () => windows().find((id) => id !== main));
    type(dialog, "Return");
    await waitFor("the question to close", () => windows().length === 1);
    await sleep(1000);
    assert.ok(existsSync(marketplace), "Enter removed the files");

    // The focus is back on «Удалить файлы»: asked again, Tab moves to «Продолжить».
    type(main, "Return");
    const again = await waitFor("the question again", () => windows().find((id) => id !== main));
    type(again, "Tab", "Return");
    await waitFor("the files to be removed", () => !existsSync(marketplace), 20_000);
  });
});
