// The installer-update banner and the update tool in the real window, against the loopback
// endpoint with packages signed by the minisign tool under the test key. The window runs a copy
// of the executable in a temporary installed tree, the only kind of tree the updater replaces:
// what a check offers and how its failures are sorted, the download's progress, a package
// whose signature fails, a background check meeting a malformed signature, and a good package
// (signed in the legacy form) that replaces the tree and restarts into it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { startEndpoint } from "./endpoint.mjs";
import { EXECUTABLE, startWindow, waitFor } from "./harness.mjs";
import { idle, noticesShown, press, readTrace, screenshot, snapshot, startTrace } from "./page-driver.mjs";
import { EXECUTABLE_NAME, installerPackage, minisign, UPDATE_DOCUMENT, updateDocument } from "./releases.mjs";

const SANITIZER_FINDING = /ERROR: AddressSanitizer|runtime error:/;
const PACKAGE = "codex-plugin-downloads/kovrix-codex-plugin-installer-1.6.0.tar.gz";
const BAD_SIGNATURE =
  "Подпись обновления не прошла проверку. Обновление не установлено. Не скачивайте его из другого источника; сообщите об ошибке поддержке Kovrix.";
const CONTENT_NOTICE = /^(Проверка обновления плагина|Приложение и плагин|Доступен плагин|Для новой версии плагина)/;
const BANNER = ["update-panel", "update-title", "update-message", "update-progress", "install-update"];

// The executable under test, its window module and its resources, copied into
// <temp>/<executable name>/ as the per-user installation lays them out.
function installedTree() {
  const parent = mkdtempSync(join(tmpdir(), "kovrix-installed-"));
  const root = join(parent, EXECUTABLE_NAME);
  const executable = join(root, "bin", EXECUTABLE_NAME);
  mkdirSync(dirname(executable), { recursive: true });
  cpSync(EXECUTABLE, executable);
  chmodSync(executable, 0o755);
  for (const folder of ["lib", "share"]) {
    const part = join(folder, EXECUTABLE_NAME);
    cpSync(join(dirname(dirname(EXECUTABLE)), part), join(root, part), { recursive: true });
  }
  return { parent, root, executable };
}

function toolLabel(session) {
  return session.executeScript("return document.querySelector('#update .tool-label').textContent");
}

describe("the installer-update banner against the update endpoint", () => {
  let endpoint;
  let tree;
  let w;
  let marker;
  // The 1.6.0 package and its signature; the tree in it announces its start in `marker`.
  let goodPackage;
  let signature;

  const offer = (document) => endpoint.put(UPDATE_DOCUMENT, document);
  const packageRequests = () => endpoint.requests().filter((r) => r.uri === `/${PACKAGE}`);

  before(async () => {
    tree = installedTree();
    marker = join(tree.parent, "started-1.6.0");
    goodPackage = installerPackage(`#!/bin/sh\necho "$0" > '${marker}'\n`);
    signature = minisign(goodPackage);
    endpoint = await startEndpoint();
    offer(updateDocument({ version: "1.5.0", url: endpoint.url(PACKAGE), signature }));
    w = await startWindow({ executable: tree.executable });
    await idle(w.session);
    // The start-up sequence starts its checks right after rendering the Claude card; its
    // installer-update check has answered once the tool's caption no longer says it is checking.
    await waitFor("the start-up check", async () => {
      const s = await snapshot(w.session, ["claude-title", "update-caption"]);
      return s["claude-title"].text !== "Проверяем папку Kovrix…" && s["update-caption"].text !== "Проверяем…";
    });
  });

  after(async () => {
    const log = await w?.stop();
    await endpoint?.dispose();
    if (tree) rmSync(tree.parent, { recursive: true, force: true });
    // The whole report on a finding: its stack is what tells where.
    assert.doesNotMatch(log ?? "", SANITIZER_FINDING, log);
  });

  test("a check the user asks for offers only a newer version and sorts its failures", async () => {
    const cases = [
      {
        name: "the same version",
        serve: () => offer(updateDocument({ version: "1.5.0", url: endpoint.url(PACKAGE), signature })),
        notice: { text: "У вас установлена актуальная версия приложения.", kind: "success" },
      },
      {
        name: "an older version",
        serve: () => offer(updateDocument({ version: "1.4.9", url: endpoint.url(PACKAGE), signature })),
        notice: { text: "У вас установлена актуальная версия приложения.", kind: "success" },
      },
      {
        name: "no release published",
        serve: () => endpoint.remove(UPDATE_DOCUMENT),
        notice: {
          text: "Обновление пока не опубликовано. Сервер обновлений не вернул подписанный релиз. Текущая версия продолжит работать.",
          kind: "warning",
        },
      },
      {
        name: "a server that answers nothing",
        serve: () => endpoint.down(),
        notice: {
          text: "Нет связи с сервером обновлений. Проверьте интернет-соединение и повторите позже. Подготовленные файлы плагина не изменены.",
          kind: "error",
        },
      },
    ];
    for (const c of cases) {
      await c.serve();
      await startTrace(w.session, ["notice"]);
      await press(w.session, "update");
      const { notice } = await readTrace(w.session);
      // The plugin-content check runs beside it and shows its own notice too.
      assert.deepEqual(noticesShown(notice).filter((n) => !CONTENT_NOTICE.test(n.text)), [c.notice], c.name);
      const s = await snapshot(w.session, ["update-panel"]);
      assert.equal(s["update-panel"].hidden, true, c.name);
      assert.equal(await toolLabel(w.session), "Проверить обновления", c.name);
    }
    await endpoint.start();
  });

  test("a newer version is offered in the banner, and the tool then installs it", async () => {
    // Notes around white space; the package served is not the one signed.
    const tampered = Buffer.from(goodPackage);
    tampered[tampered.length >> 1] ^= 0x01;
    endpoint.put(PACKAGE, tampered);
    offer(updateDocument({ version: "1.6.0", notes: "  Быстрее проверка файлов.\n", url: endpoint.url(PACKAGE), signature }));

    await startTrace(w.session, ["notice"]);
    await press(w.session, "update");
    const { notice } = await readTrace(w.session);
    assert.ok(
      noticesShown(notice).some((n) => n.text === "Доступно обновление 1.6.0." && n.kind === "success"),
      JSON.stringify(notice),
    );
    const s = await snapshot(w.session, [...BANNER, "update-caption"]);
    assert.equal(s["update-panel"].hidden, false);
    assert.equal(s["update-title"].text, "Вышла новая версия 1.6.0");
    assert.equal(s["update-message"].text, "Быстрее проверка файлов.");
    assert.equal(s["update-progress"].hidden, true);
    assert.deepEqual([s["install-update"].text, s["install-update"].disabled], ["Обновить до 1.6.0", false]);
    assert.equal(await toolLabel(w.session), "Установить 1.6.0");
    assert.equal(s["update-caption"].text, "Новая версия готова");
    await screenshot(w.session, "update-banner-found");
  });

  test("a package with a bad signature is downloaded with progress, refused, and offered again", async () => {
    const size = readFileSync(join(endpoint.webroot, PACKAGE)).length;
    await startTrace(w.session, [...BANNER, "update-caption", "notice"]);
    await press(w.session, "install-update");
    const trace = await readTrace(w.session);

    // Downloading: the banner's state, its button, then every received chunk.
    assert.ok(trace["update-panel"].some((s) => /\bis-downloading\b/.test(s.className)));
    assert.ok(trace["install-update"].some((s) => s.text === "Скачиваем обновление…"));
    const messages = trace["update-message"].map((s) => s.text);
    assert.ok(messages.includes("Скачиваем подписанное обновление. Приложение перезапустится автоматически."));
    const percents = messages.map((m) => /^Загружено (\d+)%$/.exec(m)?.[1]).filter(Boolean).map(Number);
    assert.ok(percents.length >= 2, messages.join(" | "));
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b));
    assert.equal(percents.at(-1), 100);
    assert.ok(!messages.includes("Обновление установлено. Сейчас приложение перезапустится."));
    const captions = trace["update-caption"].map((s) => s.text);
    assert.ok(captions.includes("Загрузка обновления…"));
    assert.equal(captions.filter((c) => c.startsWith("Загружено ")).at(-1), `Загружено ${Math.round(size / 1024)} КБ`);
    // Indeterminate until the server's length is known, then measured against it.
    const bars = trace["update-progress"].filter((s) => !s.hidden);
    assert.equal(bars[0].value, null);
    const measured = bars.filter((s) => s.max !== null);
    assert.ok(measured.length > 2 && measured.every((s) => s.max === String(size)), JSON.stringify(bars.slice(0, 3)));
    assert.equal(measured.at(-1).value, String(size));

    // Refused: the retry text, the bar gone, the kind's notice; the tree as it was.
    const s = await snapshot(w.session, [...BANNER, "notice"]);
    assert.deepEqual([s["install-update"].text, s["install-update"].disabled], ["Повторить обновление до 1.6.0", false]);
    assert.doesNotMatch(s["update-panel"].className, /\bis-downloading\b/);
    assert.equal(s["update-progress"].hidden, true);
    assert.deepEqual(noticesShown(trace.notice), [{ text: BAD_SIGNATURE, kind: "error" }]);
    await screenshot(w.session, "update-banner-refused");
    assert.deepEqual(readdirSync(tree.parent), [basename(tree.root)]);
    assert.ok(readFileSync(tree.executable).equals(readFileSync(EXECUTABLE)));
    assert.deepEqual(packageRequests().map((r) => [r.status, r.bytes]), [[200, size]]);

    // Still pending: the tool installs rather than checks, and fails the same way.
    assert.equal(await toolLabel(w.session), "Установить 1.6.0");
    await startTrace(w.session, ["notice", "install-update"]);
    await press(w.session, "update");
    const again = await readTrace(w.session);
    assert.deepEqual(noticesShown(again.notice), [{ text: BAD_SIGNATURE, kind: "error" }]);
    assert.equal(again["install-update"].at(-1).text, "Повторить обновление до 1.6.0");
    assert.equal(packageRequests().length, 2);
    assert.equal(existsSync(marker), false);
  });

  test("a background check meeting a release whose signature is not Base64 reports it", async () => {
    offer(updateDocument({ version: "1.6.0", url: endpoint.url(PACKAGE), signature }).replace(/"signature":"[^"]*"/, '"signature":"not Base64!"'));
    await w.session.navigate().refresh();
    const shown = await waitFor("the background check's notice", async () => {
      // Null until the reloaded page has built its markup again.
      const s = await snapshot(w.session, ["notice", "update-panel"]);
      return s.notice && !s.notice.hidden && s.notice.text.startsWith("Подпись") ? s : null;
    });
    assert.equal(shown.notice.text, BAD_SIGNATURE);
    assert.match(shown.notice.className, /\bnotice-error\b/);
    assert.equal(shown["update-panel"].hidden, true);
  });

  test("the signed package replaces the installed tree and the installer restarts into it", async () => {
    endpoint.put(PACKAGE, goodPackage);
    offer(updateDocument({ version: "1.6.0", url: endpoint.url(PACKAGE), signature: minisign(goodPackage, { legacy: true }) }));
    await press(w.session, "update");
    assert.equal(await toolLabel(w.session), "Установить 1.6.0");
    await w.session.findElement({ id: "install-update" }).click();
    // The window's process hands over to the new tree's executable and ends.
    const started = await waitFor("the new version to start", () =>
      existsSync(marker) ? readFileSync(marker, "utf8").trim() : null,
    );
    assert.equal(started, tree.executable);
    await waitFor("the old window's process to end", () => !w.appAlive());
    // The new tree in place, the old one kept beside it until the new version discards it.
    assert.deepEqual(readFileSync(tree.executable), Buffer.from(`#!/bin/sh\necho "$0" > '${marker}'\n`));
    const beside = readdirSync(tree.parent).filter((n) => n.startsWith(`.${EXECUTABLE_NAME}.previous-`));
    assert.equal(beside.length, 1);
    assert.ok(readFileSync(join(tree.parent, beside[0], "bin", EXECUTABLE_NAME)).equals(readFileSync(EXECUTABLE)));
  });
});
