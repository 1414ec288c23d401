// The page in the real window, driven through WebDriver against the real executable on a
// temporary home: what a fresh machine shows, installing, repairing and removing for real, the
// Claude steps, errors with details, the busy rule, and the layout at two window widths.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { appendFileSync, existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { isAbsolute, join } from "node:path";
import { Key } from "selenium-webdriver";
import { startWindow, waitFor } from "../shell/harness.mjs";
import {
  accessibilityFindings,
  act,
  idle,
  inView,
  needs,
  REGISTERED,
  screenshot,
  screenshotWidths,
  snapshot,
  text,
} from "../shell/page-driver.mjs";

const SANITIZER_FINDING = /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer/;
const APP_ID = "app.kovrix.codex-plugin-installer";

const ACTION_BUTTONS = [
  "prepare", "open-codex", "repair", "install-update", "install-plugin-update", "finish-update",
  "verify", "update", "logs", "remove", "claude-prepare", "claude-open", "claude-repair",
  "claude-remove",
];

function filesUnder(root) {
  const out = [];
  const walk = (dir, rel) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(join(dir, entry.name), path);
      else out.push(path);
    }
  };
  if (existsSync(root)) walk(root, "");
  return out;
}

describe("the page", () => {
  let w;
  let marketplace;
  let claudeFolder;

  before(async () => {
    w = await startWindow();
    marketplace = join(w.home.data, APP_ID, "marketplace");
    claudeFolder = join(w.home.home, "Kovrix");
    await idle(w.session);
  });

  after(async () => {
    const log = await w?.stop();
    assert.doesNotMatch(log ?? "", SANITIZER_FINDING);
  });

  test("a fresh machine shows both cards not installed", async () => {
    const s = await snapshot(w.session, [
      "status-title", "status-icon", "prepare", "open-codex", "repair", "remove", "details",
      "claude-title", "claude-step-folder", "claude-step-connector", "claude-step-project",
      "claude-remove", "claude-open", "version", "notice",
    ]);
    assert.equal(s["status-title"].text, "Плагин ещё не установлен");
    assert.match(s["status-icon"].className, /\bis-idle\b/);
    assert.equal(s["status-icon"].hasSvg, false);
    assert.deepEqual([s.prepare.text, s.prepare.hidden, s.prepare.disabled], ["Начать установку", false, false]);
    assert.equal(s["open-codex"].disabled, true);
    assert.equal(s.repair.hidden, true);
    assert.equal(s.remove.disabled, true);
    assert.equal(s.notice.hidden, true);
    assert.equal(s.version.text, "v1.5.0");
    assert.equal(s["claude-title"].text, "Папка ещё не установлена");
    assert.deepEqual(
      [s["claude-step-folder"].state, s["claude-step-connector"].state, s["claude-step-project"].state],
      ["current", "pending", "pending"],
    );
    assert.equal(s["claude-remove"].disabled, true);
    assert.equal(s["claude-open"].disabled, true);
    // Reading the Claude status does not create the folder.
    assert.equal(existsSync(claudeFolder), false);
  });

  test("busy disables the fourteen action buttons while a command runs", async () => {
    const during = await w.session.executeScript(
      `document.getElementById("verify").click();
       return arguments[0].filter((id) => !document.getElementById(id).disabled);`,
      ACTION_BUTTONS,
    );
    assert.deepEqual(during, []);
    assert.equal(
      await w.session.executeScript("return document.getElementById('copy-mcp').disabled"),
      false,
    );
    await idle(w.session);
    const notice = (await snapshot(w.session, ["notice"])).notice;
    if (REGISTERED.has("get_status")) {
      assert.equal(notice.text, "Проверка завершена. Контрольные суммы файлов сверены.");
      assert.match(notice.className, /\bnotice-success\b/);
    }
  });

  test("an answer far from the button that asked is brought into view", async () => {
    // The tools row sits below the fold of the 820 × 720 window, the notice near the top.
    await w.session.executeScript("window.scrollTo(0, 0)");
    await w.session.findElement({ id: "verify" }).click();
    // The click scrolled down to the tool; the answer scrolls back up to the notice.
    const atTool = await w.session.executeScript("return window.scrollY");
    assert.ok(atTool > 0);
    await idle(w.session);
    assert.equal(await inView(w.session, "notice"), true);
    assert.ok((await w.session.executeScript("return window.scrollY")) < atTool);
  });

  test("every action is reached by the keyboard in order, with a visible focus ring", async () => {
    // Tabbing starts where the user last clicked: on the heading, above every control.
    await w.session.findElement({ css: "h1" }).click();
    const expected = await w.session.executeScript(
      `return [...document.querySelectorAll("button, a[href], [tabindex='0']")]
         .filter((e) => !e.disabled && !e.closest("[hidden]"))
         .map((e) => e.id || e.textContent.trim());`,
    );
    const reached = [];
    for (let i = 0; i < expected.length; i += 1) {
      await w.session.actions().sendKeys(Key.TAB).perform();
      reached.push(
        await w.session.executeScript(
          `const e = document.activeElement;
           const style = getComputedStyle(e);
           return { id: e.id || e.textContent.trim(), ring: e.matches(":focus-visible") &&
             style.outlineStyle === "solid" && parseFloat(style.outlineWidth) >= 2 };`,
        ),
      );
    }
    assert.deepEqual(reached.map((r) => r.id), expected);
    assert.deepEqual(reached.filter((r) => !r.ring), []);
  });

  test("the focus stays on the action Enter started, or moves on to the card's next one", async () => {
    await act(w.session, "verify", { keyboard: true });
    assert.equal(await w.session.executeScript("return document.activeElement.id"), "verify");
  });

  test("the live regions are the notices and the banner, none inside another; cards are not live", async () => {
    const live = await w.session.executeScript(
      `const live = "[aria-live], [role=status], [role=alert], [role=log]";
       return [...document.querySelectorAll(live)].map((e) => ({
         id: e.id, nested: !!e.parentElement.closest(live), card: e.classList.contains("product-card") }));`,
    );
    assert.deepEqual(live.map((r) => r.id).sort(), ["claude-notice", "notice", "update-panel"]);
    assert.deepEqual(live.filter((r) => r.nested || r.card), []);
  });

  test("no engine menu and no reload keys; a selection or the MCP address gets a menu with only «Копировать»", async () => {
    // What reached the window after the page's own handlers: a context menu or a key the page
    // did not take is the engine's to act on (menu, reload).
    await w.session.executeScript(
      `window.kovrixSeen = [];
       for (const type of ["contextmenu", "keydown"]) {
         window.addEventListener(type, (e) => kovrixSeen.push({ type, key: e.key ?? null, prevented: e.defaultPrevented }));
       }
       window.scrollTo(0, 0);`,
    );
    const seen = async () => {
      const list = await w.session.executeScript("const s = kovrixSeen; window.kovrixSeen = []; return s;");
      return list.filter((e) => e.type === "contextmenu" || !["Control", "Shift"].includes(e.key));
    };
    const menu = () =>
      w.session.executeScript(
        `const m = document.querySelector(".copy-menu");
         return m && !m.hidden ? [...m.querySelectorAll("[role=menuitem]")].map((i) => i.textContent) : null;`,
      );
    const rightClick = (element) => w.session.actions().contextClick(element).perform();

    // Anywhere without a selection: no menu at all.
    await rightClick(await w.session.findElement({ css: "h1" }));
    assert.deepEqual(await seen(), [{ type: "contextmenu", key: null, prevented: true }]);
    assert.equal(await menu(), null);

    // On the MCP address, the one item, and it copies the address.
    const address = await w.session.findElement({ id: "claude-mcp-url" });
    await w.session.executeScript("arguments[0].scrollIntoView({ block: 'center' })", address);
    await rightClick(address);
    await waitFor("the page's menu", menu);
    assert.deepEqual(await menu(), ["Копировать"]);
    assert.deepEqual(await seen(), [{ type: "contextmenu", key: null, prevented: true }]);
    await w.session.findElement({ css: ".copy-menu-item" }).click();
    assert.equal(await menu(), null);
    // Read from the X server's clipboard, as another program would paste it.
    const clipboard = () =>
      spawnSync("xclip", ["-display", w.display, "-selection", "clipboard", "-o"], { encoding: "utf8" }).stdout;
    assert.equal(await waitFor("the copied address", clipboard, 10_000), await address.getText());

    // A selection: the menu opens on it; Escape closes it and gives the focus back.
    await w.session.executeScript(
      `const range = document.createRange();
       range.selectNodeContents(document.querySelector(".small-print"));
       getSelection().removeAllRanges();
       getSelection().addRange(range);`,
    );
    await rightClick(await w.session.findElement({ css: ".small-print" }));
    await waitFor("the page's menu", menu);
    assert.equal(await w.session.executeScript("return document.activeElement.className"), "copy-menu-item");
    assert.deepEqual(await accessibilityFindings(w.session), []);
    await w.session.actions().sendKeys(Key.ESCAPE).perform();
    assert.equal(await menu(), null);
    await w.session.executeScript("getSelection().removeAllRanges()");
    await seen();

    // Reload keys are taken by the page and leave it as it is.
    await w.session.executeScript("window.kovrixLoaded = true");
    await w.session.findElement({ css: "h1" }).click();
    for (const keys of [[Key.F5], [Key.CONTROL, "r"], [Key.CONTROL, Key.SHIFT, "R"]]) {
      let chord = w.session.actions();
      for (const key of keys) chord = chord.keyDown(key);
      for (const key of [...keys].reverse()) chord = chord.keyUp(key);
      await chord.perform();
    }
    assert.deepEqual(
      (await seen()).map((e) => [e.key, e.prevented]),
      [["F5", true], ["r", true], ["R", true]],
    );
    assert.equal(await w.session.executeScript("return window.kovrixLoaded === true"), true);
  });

  test("the fresh page breaks no serious accessibility rule", async () => {
    assert.deepEqual(await accessibilityFindings(w.session), []);
  });

  test("the update banners and every kind of notice break no serious accessibility rule", async () => {
    // Shown with their texts at load, as the update flows show them; the page is reloaded after.
    await w.session.executeScript(
      `for (const id of ["update-panel", "plugin-update-panel", "codex-update-panel"]) {
         document.getElementById(id).hidden = false;
       }
       const notice = document.getElementById("notice");
       notice.className = "notice notice-warning";
       notice.textContent = "Для новой версии плагина сначала обновите приложение.";
       notice.hidden = false;
       const claude = document.getElementById("claude-notice");
       claude.className = "notice notice-error";
       claude.textContent = "Не удалось проверить папку Kovrix";
       claude.hidden = false;
       for (const id of ["install-plugin-update", "finish-update"]) {
         document.getElementById(id).disabled = true;
       }`,
    );
    assert.deepEqual(await accessibilityFindings(w.session), []);
    await screenshotWidths(w.session, "banners");
    await w.session.navigate().refresh();
    await waitFor("the reloaded page", () =>
      w.session.executeScript("return !!document.getElementById('verify')"),
    );
    await idle(w.session);
  });

  test("the page waits for its own faces, so its first frame is drawn in them", async () => {
    await w.session.navigate().refresh();
    // Read as soon as the markup is there: by then every face it uses has arrived.
    const first = await waitFor("the reloaded markup", () =>
      w.session.executeScript(
        `return document.querySelector(".shell") &&
           [...document.fonts].map((f) => ({ family: f.family, status: f.status, display: f.display }));`,
      ),
    );
    assert.equal(first.length, 4, JSON.stringify(first));
    assert.deepEqual(first.filter((f) => f.status !== "loaded" || f.display !== "block"), []);
    await idle(w.session);
  });

  test("the fresh page is drawn in its own fonts at 820 px and below 720 px", async () => {
    const fonts = await w.session.executeAsyncScript(
      `const done = arguments[0];
       document.fonts.ready.then(() => done({
         loaded: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family),
         text: getComputedStyle(document.querySelector("h1")).fontFamily,
         mono: getComputedStyle(document.querySelector(".version")).fontFamily,
         cyrillic: document.fonts.check("16px Manrope", "Установка"),
       }));`,
    );
    // Both subsets of both families were fetched: the page has Latin and Cyrillic text in each.
    assert.equal(fonts.loaded.filter((f) => f === "Manrope").length, 2, fonts.loaded.join());
    assert.equal(fonts.loaded.filter((f) => f === "JetBrains Mono").length, 2, fonts.loaded.join());
    assert.match(fonts.text, /^"?Manrope"?,/);
    assert.match(fonts.mono, /^"?JetBrains Mono"?,/);
    assert.equal(fonts.cyrillic, true);

    const layout = () =>
      w.session.executeScript(
        `const shell = document.querySelector(".shell").getBoundingClientRect();
         const banner = getComputedStyle(document.getElementById("update-panel"));
         return {
           width: window.innerWidth,
           column: shell.width,
           toolColumns: getComputedStyle(document.querySelector(".tools")).gridTemplateColumns.split(" ").length,
           bannerDirection: banner.flexDirection,
         };`,
      );
    const wide = await layout();
    assert.equal(wide.width, 820);
    assert.equal(wide.column, 780);
    assert.equal(wide.toolColumns, 4);
    assert.equal(wide.bannerDirection, "row");
    await screenshot(w.session, "fresh-820");

    const window = w.session.manage().window();
    await window.setRect({ width: 690, height: 720 });
    await waitFor("the narrow layout", async () => (await layout()).width === 690);
    const narrow = await layout();
    assert.equal(narrow.column, 690);
    assert.equal(narrow.toolColumns, 2);
    assert.equal(narrow.bannerDirection, "column");
    await screenshot(w.session, "fresh-690");
    await window.setRect({ width: 820, height: 720 });
  });

  test(
    "«Начать установку» installs the plugin files and enables «Продолжить в Codex»",
    { skip: needs("prepare_plugin") },
    async () => {
      await act(w.session, "prepare", { keyboard: true });
      const s = await snapshot(w.session, ["status-title", "status-icon", "open-codex", "prepare", "remove", "notice", "details"]);
      // The installed plugin hid «Начать установку»: the focus went on to the card's next action.
      assert.equal(await w.session.executeScript("return document.activeElement.id"), "open-codex");
      assert.match(s["status-title"].text, /^Файлы плагина версии .+ готовы$/);
      assert.match(s["status-icon"].className, /\bis-success\b/);
      assert.equal(s["open-codex"].disabled, false);
      assert.equal(s.prepare.hidden, true);
      assert.equal(s.remove.disabled, false);
      assert.match(s.notice.className, /\bnotice-success\b/);
      assert.equal(s.details.hidden, true);
      assert.ok(existsSync(join(marketplace, ".agents/plugins/marketplace.json")));
      assert.ok(filesUnder(join(marketplace, "plugins/kovrix")).length > 0);
      assert.deepEqual(await accessibilityFindings(w.session), []);
      await screenshot(w.session, "installed-820");
      const window = w.session.manage().window();
      await window.setRect({ width: 690, height: 720 });
      await waitFor("the narrow window", () => w.session.executeScript("return window.innerWidth === 690"));
      await screenshot(w.session, "installed-690");
      await window.setRect({ width: 820, height: 720 });

      // No application handles codex: links in this home; the failure reaches the card whole.
      await act(w.session, "open-codex");
      const failed = (await snapshot(w.session, ["notice", "open-codex"]));
      assert.match(failed.notice.className, /\bnotice-error\b/);
      assert.match(failed.notice.text, /^Codex не найден или не открыл ссылку: ./);
      assert.equal(failed["open-codex"].disabled, false);
    },
  );

  test(
    "a file the user edited needs checking; install refuses it with details, repair backs it up",
    { skip: needs("prepare_plugin") },
    async () => {
      const relative = filesUnder(join(marketplace, "plugins/kovrix")).find((p) => p.endsWith(".md"));
      assert.ok(relative, "an installed Markdown file to edit");
      const edited = join(marketplace, "plugins/kovrix", relative);
      appendFileSync(edited, "\nмоя правка\n");

      await act(w.session, "verify");
      let s = await snapshot(w.session, ["status-title", "status-icon", "repair", "details", "open-codex", "prepare"]);
      assert.equal(s["status-title"].text, "Нужна проверка файлов");
      assert.match(s["status-icon"].className, /\bis-warning\b/);
      assert.equal(s.repair.hidden, false);
      assert.equal(s["open-codex"].disabled, true);
      assert.equal(s.details.hidden, false);
      assert.match(s.details.text, new RegExp(`^Подробности.*plugins/kovrix/${relative.replace(/[.]/g, "\\.")} — изменён`, "s"));
      // A named region, reached by the keyboard after the card's actions.
      const region = await w.session.executeScript(
        `const details = document.getElementById("details");
         document.getElementById("repair").focus();
         return { role: details.tagName, name: details.getAttribute("aria-label") };`,
      );
      assert.deepEqual(region, { role: "SECTION", name: "Подробности" });
      await w.session.actions().sendKeys(Key.TAB).perform();
      assert.equal(await w.session.executeScript("return document.activeElement.id"), "details");
      assert.deepEqual(await accessibilityFindings(w.session), []);
      await screenshotWidths(w.session, "modified");

      // Installing over it without consent fails; the notice carries the files in question.
      await act(w.session, "prepare");
      const notice = (await snapshot(w.session, ["notice"])).notice;
      assert.match(notice.className, /\bnotice-error\b/);
      assert.ok(notice.text.endsWith(`plugins/kovrix/${relative}`), notice.text);

      assert.equal(
        await act(w.session, "repair", { accept: true }),
        "Изменённые файлы будут сохранены в резервную копию и заменены официальными. Продолжить?",
      );
      s = await snapshot(w.session, ["status-title", "notice", "repair"]);
      assert.match(s["status-title"].text, /^Файлы плагина версии .+ готовы$/);
      assert.equal(s.repair.hidden, true);
      const backup = /Резервная копия: (.+)\.$/.exec(s.notice.text);
      assert.ok(backup, s.notice.text);
      const saved = filesUnder(join(marketplace, backup[1]));
      const copy = saved.find((p) => p.endsWith(relative.split("/").pop()));
      assert.ok(copy, saved.join());
      assert.match(readFileSync(join(marketplace, backup[1], copy), "utf8"), /моя правка/);
      assert.doesNotMatch(readFileSync(edited, "utf8"), /моя правка/);
    },
  );

  test("remove asks first, and removes the installed files", { skip: needs("prepare_plugin", "remove_prepared_files") }, async () => {
    assert.equal(
      await act(w.session, "remove", { accept: false }),
      "Удалить только неизменённые файлы, подготовленные этим приложением? Плагин и OAuth в Codex не изменятся.",
    );
    assert.ok(existsSync(join(marketplace, ".agents/plugins/marketplace.json")));

    await act(w.session, "remove", { accept: true });
    assert.equal(await text(w.session, "status-title"), "Плагин ещё не установлен");
    assert.equal(existsSync(join(marketplace, ".agents/plugins/marketplace.json")), false);
    const s = await snapshot(w.session, ["remove", "open-codex", "notice"]);
    assert.equal(s.remove.disabled, true);
    assert.equal(s["open-codex"].disabled, true);
    assert.equal(s.notice.hidden, false);
  });

  test("the Claude steps move once the folder is installed and back once it is removed", { skip: needs("prepare_claude_folder", "remove_claude_folder") }, async () => {
    await act(w.session, "claude-prepare", { notice: "claude-notice" });
    let s = await snapshot(w.session, [
      "claude-title", "claude-step-folder", "claude-step-connector", "claude-step-project",
      "claude-open", "claude-remove", "claude-notice", "claude-actions", "claude-folder-path",
    ]);
    assert.equal(s["claude-notice"].text, "Папка Kovrix установлена. Теперь переходите к шагу 2 — подключите MCP в Claude Desktop.");
    // The notice sits below the steps, out of sight of the button in step 1.
    await waitFor("the Claude notice in view", () => inView(w.session, "claude-notice"), 10_000);
    assert.deepEqual(
      [s["claude-step-folder"].state, s["claude-step-connector"].state, s["claude-step-project"].state],
      ["done", "current", "pending"],
    );
    assert.equal(s["claude-open"].disabled, false);
    assert.equal(s["claude-remove"].disabled, false);
    assert.equal(s["claude-actions"].hidden, true);
    assert.equal(s["claude-folder-path"].text, claudeFolder);
    assert.ok(statSync(join(claudeFolder, "CLAUDE.md")).isFile());

    await act(w.session, "claude-remove", { notice: "claude-notice", accept: true });
    s = await snapshot(w.session, ["claude-step-folder", "claude-step-connector", "claude-notice", "claude-open"]);
    assert.equal(s["claude-notice"].text, "Служебные файлы Kovrix удалены. Ваши документы и сама папка сохранены.");
    assert.deepEqual([s["claude-step-folder"].state, s["claude-step-connector"].state], ["current", "pending"]);
    assert.equal(s["claude-open"].disabled, true);
    assert.equal(existsSync(join(claudeFolder, "CLAUDE.md")), false);
  });

  test("a Claude file the user edited: install refuses it with details in the Claude card, repair backs it up", { skip: needs("prepare_claude_folder") }, async () => {
    await act(w.session, "claude-prepare", { notice: "claude-notice" });
    const edited = join(claudeFolder, "CLAUDE.md");
    appendFileSync(edited, "\nмоя правка\n");
    // The Claude card reads its folder at start-up and after its own actions only.
    await w.session.navigate().refresh();
    await idle(w.session);
    assert.equal(await text(w.session, "claude-title"), "Папку нужно восстановить");

    await act(w.session, "claude-prepare", { notice: "claude-notice" });
    let s = await snapshot(w.session, ["claude-notice", "notice", "claude-repair", "claude-title"]);
    assert.match(s["claude-notice"].className, /\bnotice-error\b/);
    assert.ok(s["claude-notice"].text.endsWith("CLAUDE.md"), s["claude-notice"].text);
    assert.equal(s.notice.hidden, true);
    assert.equal(s["claude-repair"].hidden, false);
    assert.equal(s["claude-title"].text, "Папку нужно восстановить");

    await act(w.session, "claude-repair", { notice: "claude-notice", accept: true });
    s = await snapshot(w.session, ["claude-notice", "claude-repair", "claude-step-folder"]);
    const done = /^Папка Kovrix восстановлена: служебные файлы заменены официальными\. Резервная копия: (.+)\.$/.exec(
      s["claude-notice"].text,
    );
    assert.ok(done, s["claude-notice"].text);
    assert.equal(s["claude-repair"].hidden, true);
    assert.equal(s["claude-step-folder"].state, "done");
    const backup = isAbsolute(done[1]) ? done[1] : join(claudeFolder, done[1]);
    const copy = filesUnder(backup).find((p) => p.endsWith("CLAUDE.md"));
    assert.ok(copy, filesUnder(backup).join());
    assert.match(readFileSync(join(backup, copy), "utf8"), /моя правка/);
    assert.doesNotMatch(readFileSync(edited, "utf8"), /моя правка/);
  });
});
