import assert from "node:assert/strict";
import { test } from "node:test";

import {
  appUpdateView,
  checkDue,
  contentCheckNotice,
  contentClaudeNotice,
  contentInstalledNotice,
  contentPanelView,
  downloadProgress,
  roundHalfUp,
  singleFlight,
  updateToolCaption,
} from "../../ui/js/update-view.js";

test("download progress: percentages capped at 100, kilobytes never below 1, halves up", () => {
  const cases = [
    [0, 1000, "Загружено 0%", "Загружено 1 КБ"],
    [5, 1000, "Загружено 1%", "Загружено 1 КБ"], // 0.5 % rounds up
    [4, 1000, "Загружено 0%", "Загружено 1 КБ"],
    [1000, 1000, "Загружено 100%", "Загружено 1 КБ"],
    [3000, 2048, "Загружено 100%", "Загружено 3 КБ"], // more than announced
    [1536, null, "Загружено 2 КБ", "Загружено 2 КБ"], // 1.5 KB rounds up
    [1535, null, "Загружено 1 КБ", "Загружено 1 КБ"],
    [100, null, "Загружено 1 КБ", "Загружено 1 КБ"],
    [0, null, "Загружено 1 КБ", "Загружено 1 КБ"],
    [10 * 1024 * 1024, 20 * 1024 * 1024, "Загружено 50%", "Загружено 10240 КБ"],
  ];
  for (const [received, total, message, caption] of cases) {
    assert.deepEqual(downloadProgress(received, total), { message, caption }, `${received}/${total}`);
  }
  assert.deepEqual([roundHalfUp(2.5), roundHalfUp(2.4999), roundHalfUp(3)], [3, 2, 3]);
});

test("the installer-update banner falls back to a fixed message for empty notes", () => {
  const update = { version: "1.6.0", body: "  Исправления.\n", date: "", currentVersion: "1.5.0" };
  assert.deepEqual(appUpdateView(update), {
    title: "Вышла новая версия 1.6.0",
    message: "Исправления.",
    button: "Обновить до 1.6.0",
    toolLabel: "Установить 1.6.0",
    toolCaption: "Новая версия готова",
  });
  for (const body of ["", "   \n", null, undefined]) {
    assert.equal(
      appUpdateView({ ...update, body }).message,
      "Обновите Kovrix Plugin Dunvo, чтобы получить последние улучшения. Ваши настройки и подключения сохранятся.",
    );
  }
});

test("the update tool's caption names both versions once a status is known", () => {
  assert.equal(updateToolCaption(null), "Версии приложения и плагина");
  assert.equal(
    updateToolCaption({ appVersion: "1.5.0", embeddedPluginVersion: "2.1.0" }),
    "Приложение 1.5.0 · плагин 2.1.0",
  );
});

const release = {
  pluginVersion: "2.2.0",
  minInstallerVersion: "1.6.0",
  publishedAt: "2026-01-01T00:00:00+00:00",
  sourceCommit: "c",
  bundleSize: 10,
};
const check = (state, rel = release) => ({
  state,
  installerVersion: "1.5.0",
  currentPluginVersion: "2.1.0",
  release: rel,
});

test("the plugin-update panel: hidden when up to date or without a release", () => {
  assert.deepEqual(contentPanelView(check("up_to_date")), { hidden: true });
  assert.deepEqual(contentPanelView(check("available", null)), { hidden: true });
  assert.deepEqual(contentPanelView(null), { hidden: true });
  assert.deepEqual(contentPanelView(check("available")), {
    hidden: false,
    title: "Доступна версия 2.2.0",
    message: "Установим новые скиллы Kovrix. После этого останется подтвердить обновление в Codex.",
    button: "Обновить плагин до 2.2.0",
  });
  assert.deepEqual(contentPanelView(check("requires_installer_update")), {
    hidden: false,
    title: "Сначала обновите приложение",
    message:
      "Для новой версии плагина нужно приложение 1.6.0 или новее. Текущая версия продолжит работать.",
    button: "Сначала обновите приложение",
  });
});

test("the notice of a content check the user asked for", () => {
  assert.deepEqual(contentCheckNotice(check("available"), false), {
    text: "Доступен плагин 2.2.0. Установщик обновлять не нужно.",
    kind: "success",
  });
  assert.deepEqual(contentCheckNotice(check("requires_installer_update"), true), {
    text: "Для новой версии плагина сначала обновите приложение.",
    kind: "warning",
  });
  assert.deepEqual(contentCheckNotice(check("up_to_date"), false), {
    text: "Приложение и плагин обновлены до актуальных версий.",
    kind: "success",
  });
  // A pending installer update must not be contradicted by "everything is current".
  assert.equal(contentCheckNotice(check("up_to_date"), true), null);
});

test("the notices after a content installation", () => {
  const operation = { status: {}, message: "", changedFiles: [], preservedFiles: [], backupDirectory: null };
  const result = { release, operation, codexOpened: true };
  assert.equal(
    contentInstalledNotice(result),
    "Плагин 2.2.0 подготовлен. Подтвердите обновление в Codex, затем полностью перезапустите Codex.",
  );
  assert.equal(
    contentInstalledNotice({
      ...result,
      codexOpened: false,
      operation: { ...operation, backupDirectory: ".kovrix-installer/backups/b1" },
    }),
    "Плагин 2.2.0 подготовлен. Откройте Codex вручную и подтвердите обновление, затем полностью перезапустите Codex. Резервная копия: .kovrix-installer/backups/b1.",
  );
  assert.equal(contentClaudeNotice(result), null);
  assert.equal(contentClaudeNotice({ ...result, claudeOperation: { ...operation } }), null);
  assert.equal(
    contentClaudeNotice({ ...result, claudeOperation: { ...operation, changedFiles: ["CLAUDE.md"] } }).text,
    "Папка Kovrix обновлена вместе с плагином. Ваши документы не изменялись.",
  );
  assert.deepEqual(
    contentClaudeNotice({
      ...result,
      claudeSyncError: { code: "operation_in_progress", message: "Операция уже выполняется.", details: [] },
    }),
    {
      text: "Папка Kovrix не обновлена автоматически: Операция уже выполняется. Нажмите «Восстановить папку», чтобы обновить её с сохранением резервной копии.",
      kind: "warning",
    },
  );
});

test("a background check is due when never run, in the future, or 15 minutes old", () => {
  const now = 10_000_000;
  const cases = [
    [null, true],
    [undefined, true],
    [now + 1, true],
    [now, false],
    [now - 899_999, false],
    [now - 900_000, true],
  ];
  for (const [last, due] of cases) {
    assert.equal(checkDue(last, now), due, String(last));
  }
});

test("singleFlight hands the running run to a second caller and starts anew afterwards", async () => {
  const calls = [];
  let release;
  const run = singleFlight((asked) => {
    calls.push(asked);
    return new Promise((resolve) => {
      release = resolve;
    });
  });
  const first = run(false);
  const second = run(true);
  assert.equal(first, second);
  await Promise.resolve();
  assert.deepEqual(calls, [false]);
  release("done");
  assert.equal(await second, "done");
  assert.equal(run.running(), null);

  const third = run(true);
  assert.notEqual(third, first);
  await Promise.resolve();
  assert.deepEqual(calls, [false, true]);
  release();
  await third;
});

test("singleFlight clears a failed run so the next request starts a new one", async () => {
  let attempts = 0;
  const run = singleFlight(async () => {
    attempts += 1;
    throw new Error("failed");
  });
  await assert.rejects(run(), /failed/);
  await assert.rejects(run(), /failed/);
  assert.equal(attempts, 2);
});
