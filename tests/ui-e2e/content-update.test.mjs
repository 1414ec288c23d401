// The plugin-update panel in the real window, against the loopback endpoint serving a content
// feed written by the maker's release tool under the test key: a background check offers a
// newer plugin, installing it while the server answers nothing changes nothing, installing it
// for real puts the new files on disk, a release that needs a newer installer cannot be
// installed, the update tool joins checks already running, and the feed's failures reach the
// user as the panel's rules say.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { LOOPBACK_ORIGIN, startEndpoint } from "../shell/endpoint.mjs";
import { startWindow, waitFor } from "../shell/harness.mjs";
import {
  accessibilityFindings,
  act,
  idle,
  inView,
  noticesShown,
  press,
  readTrace,
  screenshot,
  screenshotWidths,
  snapshot,
  startTrace,
} from "../shell/page-driver.mjs";
import { CONTENT_FOLDER, contentRelease } from "../shell/releases.mjs";

const SANITIZER_FINDING = /ERROR: AddressSanitizer|runtime error:/;
const APP_ID = "app.kovrix.codex-plugin-installer";
const PANEL = [
  "plugin-update-panel", "plugin-update-icon", "plugin-update-title", "plugin-update-message",
  "plugin-update-progress", "install-plugin-update",
];

function installedVersion(marketplace) {
  const plugin = join(marketplace, "plugins/kovrix/.codex-plugin/plugin.json");
  return JSON.parse(readFileSync(plugin, "utf8")).version;
}

describe("the plugin-update panel against the content feed", () => {
  let endpoint;
  let w;
  let appData;
  let marketplace;

  const publish = (version, options = {}) =>
    contentRelease({ version, origin: LOOPBACK_ORIGIN, out: join(endpoint.webroot, CONTENT_FOLDER), ...options });
  const contentRequests = () => endpoint.requests().filter((r) => r.uri.startsWith(`/${CONTENT_FOLDER}/`));

  before(async () => {
    endpoint = await startEndpoint();
    publish("2.4.0");
    w = await startWindow();
    appData = join(w.home.data, APP_ID);
    marketplace = join(appData, "marketplace");
    await idle(w.session);
  });

  after(async () => {
    const log = await w?.stop();
    await endpoint?.dispose();
    // The whole report on a finding: its stack is what tells where.
    assert.doesNotMatch(log ?? "", SANITIZER_FINDING, log);
  });

  test("the start-up check finds 2.4.0 and the panel offers it without a notice", async () => {
    await waitFor("the plugin-update panel", async () => !(await snapshot(w.session, ["plugin-update-panel"]))["plugin-update-panel"].hidden);
    const s = await snapshot(w.session, [...PANEL, "notice", "status-title"]);
    assert.equal(s["plugin-update-title"].text, "Доступна версия 2.4.0");
    assert.equal(
      s["plugin-update-message"].text,
      "Установим новые скиллы Kovrix. После этого останется подтвердить обновление в Codex.",
    );
    assert.deepEqual([s["install-plugin-update"].text, s["install-plugin-update"].disabled], ["Обновить плагин до 2.4.0", false]);
    assert.equal(s["plugin-update-progress"].hidden, true);
    assert.equal(s["plugin-update-icon"].hasSvg, true);
    assert.equal(s.notice.hidden, true);
    assert.equal(s["status-title"].text, "Плагин ещё не установлен");
    assert.deepEqual(await accessibilityFindings(w.session), []);
    await screenshot(w.session, "plugin-update-available");
    // Only the signed manifest was fetched (by the start-up check, and by one on window focus
    // when the window gained it before the start-up check began).
    assert.deepEqual(
      [...new Set(contentRequests().map((r) => r.uri))].sort(),
      [`/${CONTENT_FOLDER}/latest.json`, `/${CONTENT_FOLDER}/latest.json.sig`],
    );
  });

  test("installing it while the server answers nothing leaves the installed 2.3.0 and says so", async () => {
    await act(w.session, "prepare");
    assert.equal(installedVersion(marketplace), "2.3.0");
    await endpoint.down();

    await startTrace(w.session, [...PANEL, "notice"]);
    await press(w.session, "install-plugin-update");
    const trace = await readTrace(w.session);
    // While it ran: the downloading state with its turning icon and indeterminate bar.
    assert.ok(trace["plugin-update-message"].some((s) => s.text === "Скачиваем обновление и проверяем его безопасность…"));
    assert.ok(trace["plugin-update-panel"].some((s) => /\bis-downloading\b/.test(s.className)));
    assert.ok(trace["plugin-update-icon"].some((s) => /\bis-spinning\b/.test(s.className)));
    assert.ok(trace["plugin-update-progress"].some((s) => !s.hidden && s.value === null));

    const notices = noticesShown(trace.notice);
    assert.equal(notices.length, 1, JSON.stringify(notices));
    assert.equal(notices[0].kind, "error");
    assert.match(notices[0].text, /^Не удалось получить обновление плагина: ./);
    const s = await snapshot(w.session, [...PANEL, "status-title"]);
    assert.equal(s["plugin-update-message"].text, "Обновление не применено. Текущая проверенная версия сохранена.");
    assert.doesNotMatch(s["plugin-update-panel"].className, /\bis-downloading\b/);
    assert.equal(s["plugin-update-progress"].hidden, true);
    assert.deepEqual([s["install-plugin-update"].text, s["install-plugin-update"].disabled], ["Обновить плагин до 2.4.0", false]);
    assert.equal(s["status-title"].text, "Файлы плагина версии 2.3.0 готовы");
    await screenshot(w.session, "plugin-update-failed");
    assert.equal(installedVersion(marketplace), "2.3.0");
    assert.equal(existsSync(join(appData, "content-cache", "active.json")), false);
  });

  test("installing 2.4.0 puts its files on disk, brings the Claude folder along and hands over to Codex", async () => {
    await act(w.session, "claude-prepare", { notice: "claude-notice" });
    await endpoint.start();
    await startTrace(w.session, ["notice", "claude-notice"]);
    await press(w.session, "install-plugin-update");
    const { notice, "claude-notice": claudeNotice } = await readTrace(w.session);
    assert.deepEqual(noticesShown(claudeNotice), [
      { text: "Папка Kovrix обновлена вместе с плагином. Ваши документы не изменялись.", kind: "success" },
    ]);
    const claudeState = JSON.parse(readFileSync(join(w.home.home, "Kovrix/.kovrix-installer/installed-state.json"), "utf8"));
    assert.equal(claudeState.plugin_version, "2.4.0");
    assert.match(readFileSync(join(w.home.home, "Kovrix/CLAUDE.md"), "utf8"), /Версия 2\.4\.0\.\n$/);

    const s = await snapshot(w.session, [
      "plugin-update-panel", "status-title", "status-icon", "open-codex", "codex-update-panel",
      "codex-update-title", "codex-update-message", "finish-update",
    ]);
    assert.equal(s["plugin-update-panel"].hidden, true);
    assert.equal(s["status-title"].text, "Файлы плагина версии 2.4.0 готовы");
    assert.match(s["status-icon"].className, /\bis-success\b/);
    assert.equal(s["open-codex"].disabled, false);
    // No application handles codex: links in the test's home, so Codex was not opened.
    assert.equal(s["codex-update-panel"].hidden, false);
    assert.equal(s["codex-update-title"].text, "Плагин 2.4.0 готов к обновлению");
    assert.equal(
      s["codex-update-message"].text,
      "Откройте карточку Kovrix, подтвердите обновление, полностью перезапустите Codex и начните новый чат.",
    );
    assert.deepEqual([s["finish-update"].text, s["finish-update"].disabled], ["Открыть Codex и завершить", false]);

    await screenshot(w.session, "plugin-update-installed");
    const shown = noticesShown(notice);
    assert.equal(shown.length, 1, JSON.stringify(shown));
    assert.equal(shown[0].kind, "success");
    // The replaced 2.3.0 files were outdated, so they were backed up.
    const backup = /^Плагин 2\.4\.0 подготовлен\. Откройте Codex вручную и подтвердите обновление, затем полностью перезапустите Codex\. Резервная копия: (\.kovrix-installer\/backups\/\d{8}T\d{6}Z-[0-9a-f-]{36})\.$/.exec(shown[0].text);
    assert.ok(backup, shown[0].text);
    assert.equal(
      JSON.parse(readFileSync(join(marketplace, backup[1], "plugins/kovrix/.codex-plugin/plugin.json"), "utf8")).version,
      "2.3.0",
    );

    assert.equal(installedVersion(marketplace), "2.4.0");
    const state = JSON.parse(readFileSync(join(marketplace, ".kovrix-installer/installed-state.json"), "utf8"));
    assert.equal(state.plugin_version, "2.4.0");
    assert.ok(existsSync(join(appData, "content-cache", "active.json")));
    // The archive and its signature were each fetched once.
    const archives = contentRequests().filter((r) => /\.tar\.gz(\.sig)?$/.test(r.uri));
    assert.deepEqual(archives.map((r) => r.status), [200, 200]);
  });

  test("a release that needs a newer installer is shown but cannot be installed", async () => {
    publish("2.5.0", { minInstallerVersion: "1.6.0" });
    await startTrace(w.session, ["notice"]);
    await press(w.session, "update");
    const { notice } = await readTrace(w.session);
    assert.ok(
      noticesShown(notice).some((n) => n.text === "Для новой версии плагина сначала обновите приложение." && n.kind === "warning"),
      JSON.stringify(notice),
    );
    // Both checks answered; the one notice holds both, the installer's first, whichever came first.
    const last = notice.at(-1);
    assert.equal(last.parts?.length, 2, JSON.stringify(last));
    assert.doesNotMatch(last.parts[0].text, /плагин/i);
    assert.deepEqual(last.parts[1], { text: "Для новой версии плагина сначала обновите приложение.", kind: "warning" });
    await waitFor("the notice in view", () => inView(w.session, "notice"), 10_000);
    assert.deepEqual(await accessibilityFindings(w.session), []);
    await screenshotWidths(w.session, "update-both-answers");
    const s = await snapshot(w.session, PANEL);
    assert.equal(s["plugin-update-panel"].hidden, false);
    assert.equal(s["plugin-update-title"].text, "Сначала обновите приложение");
    assert.equal(
      s["plugin-update-message"].text,
      "Для новой версии плагина нужно приложение 1.6.0 или новее. Текущая версия продолжит работать.",
    );
    assert.deepEqual([s["install-plugin-update"].text, s["install-plugin-update"].disabled], ["Сначала обновите приложение", true]);

    // Pressed anyway, the page ignores it: it does not even turn busy.
    await w.session.executeScript("document.getElementById('install-plugin-update').disabled = false");
    await w.session.findElement({ id: "install-plugin-update" }).click();
    const after = await snapshot(w.session, ["verify", "plugin-update-panel", "plugin-update-message"]);
    assert.equal(after.verify.disabled, false);
    assert.doesNotMatch(after["plugin-update-panel"].className, /\bis-downloading\b/);
    assert.equal(after["plugin-update-message"].text, s["plugin-update-message"].text);
    assert.equal(installedVersion(marketplace), "2.4.0");
  });

  test("a check the user asks for while the server answers nothing warns that the installed version stays", async () => {
    await endpoint.down();
    await startTrace(w.session, ["notice"]);
    await press(w.session, "update");
    const { notice } = await readTrace(w.session);
    const plugin = noticesShown(notice).filter((n) => n.text.startsWith("Проверка обновления плагина"));
    assert.equal(plugin.length, 1, JSON.stringify(notice));
    assert.equal(plugin[0].kind, "warning");
    assert.match(
      plugin[0].text,
      /^Проверка обновления плагина не выполнена\. Не удалось получить обновление плагина: .+ Установленная версия продолжит работать\.$/,
    );
    // The last answer stands: the panel still shows the release that needs a newer installer.
    assert.equal((await snapshot(w.session, ["plugin-update-title"]))["plugin-update-title"].text, "Сначала обновите приложение");
    await endpoint.start();
  });

  test("the update tool pressed while the background checks run waits for them and adds no notice", async () => {
    endpoint.stall();
    await w.session.navigate().refresh();
    // Both background checks of the reloaded page wait on the server.
    await waitFor("both background checks", () => endpoint.waiting() >= 2);
    await idle(w.session);
    const manifestRequests = () => contentRequests().filter((r) => r.uri === `/${CONTENT_FOLDER}/latest.json`).length;
    const before = manifestRequests();

    await startTrace(w.session, ["notice", "plugin-update-title"]);
    await w.session.findElement({ id: "update" }).click();
    assert.equal((await snapshot(w.session, ["verify"])).verify.disabled, true);
    endpoint.start();
    await idle(w.session);
    const trace = await readTrace(w.session);
    // The tool's press ended with the background runs: their answers, and no second fetch.
    assert.deepEqual(noticesShown(trace.notice), []);
    assert.equal(trace["plugin-update-title"].at(-1).text, "Сначала обновите приложение");
    assert.equal(endpoint.waiting(), 0);
    assert.equal(manifestRequests(), before + 1);
  });

  test("a feed whose signature fails is reported by the background check at start-up", async () => {
    const manifest = join(endpoint.webroot, CONTENT_FOLDER, "latest.json");
    const text = readFileSync(manifest, "utf8");
    endpoint.put(`${CONTENT_FOLDER}/latest.json`, text.replace("2026-12-01T10:00:00", "2026-12-02T10:00:00"));

    await w.session.navigate().refresh();
    const shown = await waitFor("the background check's notice", async () => {
      const s = await snapshot(w.session, ["notice"]);
      // Null until the reloaded page has built its markup again.
      return s.notice && !s.notice.hidden && s.notice.text.startsWith("Проверка") ? s.notice : null;
    });
    assert.equal(
      shown.text,
      "Проверка обновления плагина не выполнена. Подпись обновления плагина не прошла проверку. Обновление не применено. Установленная версия продолжит работать.",
    );
    assert.match(shown.className, /\bnotice-error\b/);
    // The installed plugin and the cache are as they were.
    assert.equal(installedVersion(marketplace), "2.4.0");
    assert.equal((await snapshot(w.session, ["status-title"]))["status-title"].text, "Файлы плагина версии 2.4.0 готовы");
    assert.ok(readdirSync(join(appData, "content-cache")).includes("active.json"));
  });
});
