// Starts what the window's end-to-end tests need and stops it again: a private X server, a
// temporary home with its own XDG folders (where a recording URL handler is registered), the
// WebDriver server, and a session that launches the real executable with automation on.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Builder } from "selenium-webdriver";

export const EXECUTABLE = process.env.KOVRIX_EXE;
export const BROWSER_NAME = "kovrix-codex-plugin-installer";
export const SCREEN = { width: 1280, height: 1024 };
const HANDLED_SCHEMES = ["http", "https", "mailto", "tel"];

// Waits for a condition that the system will reach; the limit only stops a broken run hanging.
export async function waitFor(what, probe, limitMs = 60_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(50);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function startXServer() {
  const child = spawn(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] },
  );
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve({ child, display: `:${text.trim()}` });
    });
    child.once("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

// A home whose desktop database sends every link scheme of the link handler to a script that
// appends the URL it was given to a file.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "kovrix-window-"));
  const home = join(root, "home");
  const data = join(home, ".local", "share");
  const config = join(home, ".config");
  const runtime = join(root, "runtime");
  for (const dir of [join(data, "applications"), config, runtime]) {
    mkdirSync(dir, { recursive: true, mode: 0o700 });
  }
  const opened = join(root, "opened.txt");
  const recorder = join(root, "record-url");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  writeFileSync(
    join(data, "applications", "kovrix-test-recorder.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=URL recorder",
      `Exec=${recorder} %u`,
      `MimeType=${HANDLED_SCHEMES.map((s) => `x-scheme-handler/${s};`).join("")}`,
      "",
    ].join("\n"),
  );
  writeFileSync(
    join(config, "mimeapps.list"),
    ["[Default Applications]", ...HANDLED_SCHEMES.map((s) => `x-scheme-handler/${s}=kovrix-test-recorder.desktop`), ""].join("\n"),
  );
  return { root, home, data, config, runtime, opened };
}

export function openedUrls(home) {
  return existsSync(home.opened) ? readFileSync(home.opened, "utf8").split("\n").filter(Boolean) : [];
}

// The URLs the handler has received so far, once there are at least `count`.
export function waitForOpened(home, count) {
  return waitFor(`${count} URL(s) at the system handler`, () => {
    const urls = openedUrls(home);
    return urls.length >= count ? urls : null;
  });
}

async function startDriver(env) {
  const port = await freePort();
  const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stdout.on("data", (chunk) => (log += chunk));
  child.stderr.on("data", (chunk) => (log += chunk));
  const url = `http://127.0.0.1:${port}`;
  await waitFor("the WebDriver server", async () => {
    try {
      return (await fetch(`${url}/status`)).ok;
    } catch {
      return false;
    }
  });
  return { child, url, log: () => log };
}

function childrenOf(pid) {
  const out = spawnSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).stdout;
  return out.split("\n").filter(Boolean).map(Number);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The window's environment on the X server `x` with the home `home`.
export function windowEnv(x, home) {
  return {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    DISPLAY: x.display,
    HOME: home.home,
    XDG_DATA_HOME: home.data,
    XDG_CONFIG_HOME: home.config,
    XDG_CACHE_HOME: join(home.home, ".cache"),
    XDG_RUNTIME_DIR: home.runtime,
    // GTK and WebKit keep caches for the life of the process that the leak checker would
    // report; the other checks stay on and stop the process at the first finding.
    ASAN_OPTIONS: "detect_leaks=0:abort_on_error=0",
    UBSAN_OPTIONS: "print_stacktrace=1:halt_on_error=1",
  };
}

// Everything up to a session driving the real window (of `executable`, the executable under
// test unless a test runs a copy of it; `env` adds to the window's environment). stop() ends it
// all in reverse order.
export async function startWindow({ executable = EXECUTABLE, env: extra = {} } = {}) {
  if (!executable) throw new Error("KOVRIX_EXE must name the executable under test");
  const x = await startXServer();
  const home = makeHome();
  const env = { ...windowEnv(x, home), ...extra };
  const driver = await startDriver(env);
  const session = await new Builder()
    .usingServer(driver.url)
    .withCapabilities({
      browserName: BROWSER_NAME,
      "webkitgtk:browserOptions": { binary: executable, args: ["--automation"] },
    })
    .build();
  const [app] = childrenOf(driver.child.pid);

  return {
    session,
    home,
    display: x.display,
    pid: app,
    appAlive: () => alive(app),
    driverLog: driver.log,
    async stop() {
      try {
        await session.quit();
      } catch {
        // The window may already be closed by the test.
      }
      // The process checks its own memory on the way out; its report goes to the driver's log.
      if (app) await waitFor("the window's process to end", () => !alive(app));
      driver.child.kill();
      x.child.kill();
      // The engine's helper processes may still be writing their caches as they end.
      rmSync(home.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      return driver.log();
    },
  };
}

// Runs invoke() of the page's bridge module in the window and reports how it settled.
export function invokeInPage(session, name, args) {
  return session.executeAsyncScript(
    `const [name, args, done] = arguments;
     window.probe.invoke(name, args).then(
       (value) => done({ resolved: value }),
       (reason) => done({ rejected: reason }));`,
    name,
    args,
  );
}
