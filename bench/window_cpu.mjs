// Processor time the window costs while it only shows something: idle, with the installer
// update downloading (the turning refresh icon beside a determinate bar, as during a stalled
// download), with the plugin update downloading (turning loader beside an indeterminate bar),
// and with the window hidden during the installer download. Measured over the window's process
// and every process it started (the page's and the network's), under Xvfb, that is software
// rendering.
//   KOVRIX_EXE=build/kovrix-codex-plugin-installer node bench/window_cpu.mjs [seconds]
import { readFileSync, readdirSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { startWindow, waitFor } from "../tests/shell/harness.mjs";

const SECONDS = Number(process.argv[2] ?? 10);
const TICKS = 100; // clock ticks a second on Linux

function descendants(pid) {
  const all = readdirSync("/proc").filter((n) => /^\d+$/.test(n));
  const parent = new Map();
  for (const n of all) {
    try {
      const stat = readFileSync(`/proc/${n}/stat`, "utf8");
      parent.set(Number(n), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Ended meanwhile.
    }
  }
  const found = [pid];
  for (let i = 0; i < found.length; i += 1) {
    for (const [child, of] of parent) if (of === found[i]) found.push(child);
  }
  return found;
}

// Clock ticks each process has run so far, by process id.
function ticks(pids) {
  const used = new Map();
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      used.set(pid, Number(fields[11]) + Number(fields[12]));
    } catch {
      // Ended meanwhile.
    }
  }
  return used;
}

function name(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return String(pid);
  }
}

async function measure(w, what) {
  await sleep(1000);
  const pids = descendants(w.pid);
  const start = ticks(pids);
  await sleep(SECONDS * 1000);
  const end = ticks(pids);
  const shares = pids.map((pid) => [name(pid), ((end.get(pid) ?? 0) - (start.get(pid) ?? 0)) / TICKS / SECONDS]);
  const total = shares.reduce((sum, [, share]) => sum + share, 0);
  const parts = shares.filter(([, share]) => share > 0.005).map(([n, share]) => `${n} ${(share * 100).toFixed(1)}`);
  console.log(`${what.padEnd(40)} ${(total * 100).toFixed(1).padStart(6)} % of a core  (${parts.join(", ")})`);
}

const w = await startWindow();
try {
  await waitFor("the idle page", () =>
    w.session.executeScript("const b = document.getElementById('verify'); return !!b && !b.disabled"),
  );
  // The start-up's own work (first checks, first paints) settles within a few seconds.
  await sleep(10_000);
  await measure(w, "idle");
  await w.session.executeScript(
    `const panel = document.getElementById("update-panel");
     panel.hidden = false;
     panel.classList.add("is-downloading");
     const bar = document.getElementById("update-progress");
     bar.hidden = false; bar.max = 100; bar.value = 31;`,
  );
  await measure(w, "installer update downloading");
  // For comparison, the same icon turning smoothly at the display's frame rate.
  await w.session.executeScript(
    `const style = document.createElement("style");
     style.id = "smooth";
     style.textContent = ".update-panel.is-downloading .update-icon svg { animation: turn 1s linear infinite !important; }";
     document.head.append(style);`,
  );
  await measure(w, "  the same, turning smoothly");
  await w.session.executeScript(`document.getElementById("smooth").remove();`);
  await w.session.executeScript(
    `document.getElementById("update-panel").hidden = true;
     const panel = document.getElementById("plugin-update-panel");
     panel.hidden = false;
     panel.classList.add("is-downloading");
     const icon = document.getElementById("plugin-update-icon");
     icon.innerHTML = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"><path d="M21 12a9 9 0 1 1-6.219-8.56" /></svg>';
     icon.classList.add("is-spinning");
     const bar = document.getElementById("plugin-update-progress");
     bar.hidden = false; bar.removeAttribute("value");`,
  );
  await measure(w, "plugin update downloading");
  await w.session.executeScript(
    `document.getElementById("plugin-update-panel").hidden = true;
     document.getElementById("update-panel").hidden = false;`,
  );
  await w.session.manage().window().minimize();
  const hidden = await w.session.executeScript("return document.visibilityState");
  await measure(w, `installer update, window ${hidden}`);
} finally {
  await w.stop();
}
