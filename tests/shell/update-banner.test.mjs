// The installer-update banner and the update tool in the real window, against the loopback
// endpoint with packages signed by the minisign tool under the test key. The window runs a copy
// of the executable in a temporary installed tree, the only kind of tree the updater replaces:
// what a check offers and how its failures are sorted, the download's progress, a package
// whose signature fails, a background check meeting a malformed signature, packages refused
// for what they are (an older release offered as newer, another key whose id reads "404", a
// program that cannot start, a download that stalls), a new program that fails at the restart
// and is taken back, and a good package (signed in the legacy form) that replaces the tree and
// restarts into it. Last, an update the command line installs, crashed between the two halves
// of its swap through the fault seam, and the next start of the installed tree tidying up.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { startEndpoint } from "./endpoint.mjs";
import { EXECUTABLE, startWindow, waitFor } from "./harness.mjs";
import { idle, noticesShown, press, readTrace, screenshot, snapshot, startTrace } from "./page-driver.mjs";
import { EXECUTABLE_NAME, installerPackage, minisign, treePackage, UPDATE_DOCUMENT, updateDocument } from "./releases.mjs";

const SANITIZER_FINDING = /ERROR: AddressSanitizer|runtime error:/;
const PACKAGE = "codex-plugin-downloads/kovrix-codex-plugin-installer-1.6.0.tar.gz";
const BAD_SIGNATURE =
  "Подпись обновления не прошла проверку. Обновление не установлено. Не скачивайте его из другого источника; сообщите об ошибке поддержке Kovrix.";
const CONTENT_NOTICE = /^(Проверка обновления плагина|Приложение и плагин|Доступен плагин|Для новой версии плагина)/;
const BANNER = ["update-panel", "update-title", "update-message", "update-progress", "install-update"];
const OFFLINE =
  "Нет связи с сервером обновлений. Проверьте интернет-соединение и повторите позже. Подготовленные файлы плагина не изменены.";
const UNKNOWN = "Не удалось проверить обновления. Текущая версия и plugin bundle сохранены. Техническая причина: ";
const LOCK = `.${EXECUTABLE_NAME}.lock`;
// Short enough for a test to wait for, long enough for a download on a busy machine.
const STALL_MS = 3000;

// A program for the new tree: answers --version with 1.6.0; started otherwise, it writes the
// path it was started by into `marker`.
function newProgram(marker, { onVersion = "" } = {}) {
  return `#!/bin/sh\nif [ "$1" = --version ]; then ${onVersion}echo 1.6.0; exit 0; fi\necho "$0" > '${marker}'\n`;
}

// What lies beside the installed tree, but for the lock file that stays once made.
function beside(tree) {
  return readdirSync(tree.parent).filter((n) => n !== LOCK).sort();
}

// The executable under test, its window module and its resources, copied into
// <temp>/<executable name>/ as the per-user installation lays them out.
function installedTree(parent = mkdtempSync(join(tmpdir(), "kovrix-installed-"))) {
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
    goodPackage = installerPackage(newProgram(marker));
    signature = minisign(goodPackage);
    endpoint = await startEndpoint();
    offer(updateDocument({ version: "1.5.0", url: endpoint.url(PACKAGE), signature }));
    w = await startWindow({ executable: tree.executable, env: { KOVRIX_TEST_UPDATE_STALL_MS: String(STALL_MS) } });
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
    assert.equal(s["update-caption"].text, "Новая версия готова");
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
    const s = await snapshot(w.session, [...BANNER, "notice", "update-caption"]);
    assert.deepEqual([s["install-update"].text, s["install-update"].disabled], ["Повторить обновление до 1.6.0", false]);
    // The last progress caption does not stay beside the retry button.
    assert.equal(s["update-message"].text, "Быстрее проверка файлов.");
    assert.equal(s["update-caption"].text, "Новая версия готова");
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
    offer(updateDocument({ version: "1.6.0", url: endpoint.url(PACKAGE), signature }).replace(/"signature": "[^"]*"/, '"signature": "not Base64!"'));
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


  // Offers `pkg` signed by `sig` as 1.6.0 to the start-up check of the reloaded page (a check
  // from the tool would install the update still pending instead).
  async function offerAtStartUp(pkg, sig) {
    endpoint.put(PACKAGE, pkg);
    offer(updateDocument({ version: "1.6.0", url: endpoint.url(PACKAGE), signature: sig }));
    await w.session.navigate().refresh();
    await waitFor("the banner of the start-up check", async () => {
      const s = await snapshot(w.session, ["update-panel", "install-update"]);
      return s["update-panel"] && !s["update-panel"].hidden && s["install-update"].text === "Обновить до 1.6.0";
    });
    await idle(w.session);
  }

  // Offers the package as above, installs it from the banner, and returns the trace of the
  // notice, the banner's button and its message.
  async function installOffered(pkg, sig, { beforeInstall = () => {} } = {}) {
    await offerAtStartUp(pkg, sig);
    beforeInstall();
    await startTrace(w.session, ["notice", "install-update", "update-message"]);
    await press(w.session, "install-update");
    return readTrace(w.session);
  }

  function assertTreeAsItWas() {
    assert.deepEqual(beside(tree), [basename(tree.root)]);
    assert.ok(readFileSync(tree.executable).equals(readFileSync(EXECUTABLE)));
    assert.equal(existsSync(marker), false);
  }

  test("an older release offered as newer, and another key whose id reads 404, are bad signatures", async () => {
    // Another key id, as the signature file carries it: 8 bytes after the algorithm, shown
    // by minisign in hex as 4040404040404040.
    const lines = signature.split("\n");
    const body = Buffer.from(lines[1], "base64");
    body.fill(0x40, 2, 10);
    const foreignId = [lines[0], body.toString("base64"), ...lines.slice(2)].join("\n");
    const cases = [
      { name: "a genuine 1.4.0 package offered as 1.6.0", sig: minisign(goodPackage, { version: "1.4.0" }) },
      { name: "a key id that reads 404", sig: foreignId },
    ];
    for (const c of cases) {
      const trace = await installOffered(goodPackage, c.sig);
      assert.deepEqual(noticesShown(trace.notice), [{ text: BAD_SIGNATURE, kind: "error" }], c.name);
      assert.equal(trace["install-update"].at(-1).text, "Повторить обновление до 1.6.0", c.name);
      assertTreeAsItWas();
    }
  });

  test("a package download that stalls ends as a failed connection", async () => {
    // The check is answered in full; the package's connection then goes silent after its first
    // bytes and stays open.
    const trace = await installOffered(goodPackage, signature, { beforeInstall: () => endpoint.cutAfter(300_000) });
    endpoint.start();
    const received = trace["update-message"].map((s) => /^Загружено (\d+)%$/.exec(s.text)?.[1]).filter(Boolean);
    assert.ok(received.length > 0 && received.every((p) => Number(p) < 100), JSON.stringify(received));
    assert.deepEqual(noticesShown(trace.notice), [{ text: OFFLINE, kind: "error" }]);
    assert.equal(trace["install-update"].at(-1).text, "Повторить обновление до 1.6.0");
    assertTreeAsItWas();
  });

  test("a package whose program cannot start is refused before it replaces anything", async () => {
    const pkg = installerPackage(newProgram(marker), { mode: 0o644 });
    const trace = await installOffered(pkg, minisign(pkg));
    const [notice] = noticesShown(trace.notice);
    assert.equal(notice.kind, "error");
    assert.ok(notice.text.startsWith(UNKNOWN) && notice.text.includes("the update's program cannot be started"), notice.text);
    assert.equal(trace["install-update"].at(-1).text, "Повторить обновление до 1.6.0");
    assertTreeAsItWas();
  });

  test("a new program that cannot start at the restart is taken back, and the update offered again", async () => {
    // It answers its version, then loses its execute bit: the restart that follows fails.
    const pkg = installerPackage(newProgram(marker, { onVersion: 'chmod a-x "$0"; ' }));
    const trace = await installOffered(pkg, minisign(pkg));
    const shown = noticesShown(trace.notice);
    assert.equal(shown[0].text, "Обновление установлено. Сейчас приложение перезапустится.");
    assert.equal(shown.at(-1).kind, "error");
    assert.ok(shown.at(-1).text.startsWith(UNKNOWN), shown.at(-1).text);
    assert.match(shown.at(-1).text, /cannot start the new version of the installer: .*; the previous version is back in place in /);
    assert.equal(trace["install-update"].at(-1).text, "Повторить обновление до 1.6.0");
    assert.equal(await toolLabel(w.session), "Установить 1.6.0");
    assert.ok(w.appAlive());
    assertTreeAsItWas();
  });

  test("the signed package replaces the installed tree and the installer restarts into it", async () => {
    await offerAtStartUp(goodPackage, minisign(goodPackage, { legacy: true }));
    assert.equal(await toolLabel(w.session), "Установить 1.6.0");
    await w.session.findElement({ id: "update" }).click();
    // The window's process hands over to the new tree's executable and ends.
    const started = await waitFor("the new version to start", () =>
      existsSync(marker) ? readFileSync(marker, "utf8").trim() : null,
    );
    assert.equal(started, tree.executable);
    await waitFor("the old window's process to end", () => !w.appAlive());
    // The new tree in place, the old one kept beside it until the new version discards it.
    assert.deepEqual(readFileSync(tree.executable), Buffer.from(newProgram(marker)));
    const previous = beside(tree).filter((n) => n.startsWith(`.${EXECUTABLE_NAME}.previous-`));
    assert.equal(previous.length, 1);
    assert.ok(readFileSync(join(tree.parent, previous[0], "bin", EXECUTABLE_NAME)).equals(readFileSync(EXECUTABLE)));
  });
});

// The command line installs an update whose new tree runs this build behind a wrapper that
// answers 1.6.0; the fault seam ends it between the exchange of the trees and the renaming of
// the old one. The next start of the installed tree (a window) removes what was left.
describe("an update crashed between the two halves of its swap", () => {
  let endpoint;
  let trees = [];
  let w;

  // Runs `self-update install` of the tree with `env` added; the endpoint's relay lives in this
  // process, so the child is waited for without blocking it.
  function selfUpdate(tree, env) {
    const child = spawn(tree.executable, ["self-update", "install"], {
      env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0:abort_on_error=0", ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    return new Promise((resolve) => child.once("close", (status) => resolve({ status, stdout, stderr })));
  }

  before(async () => {
    const work = installedTree();
    trees.push(work);
    // This build as version 1.6.0: its executable moved aside, a wrapper in its place.
    renameSync(work.executable, join(work.root, "bin", "installer-1.6.0"));
    writeFileSync(
      work.executable,
      '#!/bin/sh\nif [ "$1" = --version ]; then echo 1.6.0; exit 0; fi\nexec "$(dirname "$0")/installer-1.6.0" "$@"\n',
      { mode: 0o755 },
    );
    const pkg = treePackage(work.root);
    endpoint = await startEndpoint();
    endpoint.put(PACKAGE, pkg);
    endpoint.put(UPDATE_DOCUMENT, updateDocument({ version: "1.6.0", url: endpoint.url(PACKAGE), signature: minisign(pkg) }));
  });

  after(async () => {
    const log = await w?.stop();
    await endpoint?.dispose();
    for (const tree of trees) rmSync(tree.parent, { recursive: true, force: true });
    assert.doesNotMatch(log ?? "", SANITIZER_FINDING, log);
  });

  test("leaves the new tree in place, and the next start removes the old one", async () => {
    // How many disk changes a whole installation makes: the last one renames the old tree.
    const counted = installedTree();
    trees.push(counted);
    const countFile = join(counted.parent, "changes");
    const whole = await selfUpdate(counted, { KOVRIX_FAULT_COUNT_FILE: countFile });
    assert.equal(whole.status, 0, whole.stderr);
    assert.equal(JSON.parse(whole.stdout).version, "1.6.0");
    const changes = Number(readFileSync(countFile, "utf8"));

    const tree = installedTree();
    trees.push(tree);
    const crashed = await selfUpdate(tree, { KOVRIX_FAULT_EXIT_AT: String(changes) });
    assert.equal(crashed.status, 86, crashed.stderr);
    // The new tree in place; the old one beside it under the name it was unpacked as.
    assert.equal(spawnSync(tree.executable, ["--version"], { encoding: "utf8" }).stdout, "1.6.0\n");
    const left = beside(tree).filter((n) => n !== basename(tree.root));
    assert.equal(left.length, 1);
    assert.match(left[0], new RegExp(`^\\.${EXECUTABLE_NAME}\\.new-`));
    assert.ok(readFileSync(join(tree.parent, left[0], "bin", EXECUTABLE_NAME)).equals(readFileSync(EXECUTABLE)));

    w = await startWindow({ executable: tree.executable });
    await idle(w.session);
    await waitFor("the start-up check to remove the old tree", () => beside(tree).length === 1);
    assert.deepEqual(beside(tree), [basename(tree.root)]);
  });
});
