import assert from "node:assert/strict";
import { test } from "node:test";

import {
  claudeView,
  codexOutcomeNotice,
  codexView,
  conditionLabel,
  detailsHtml,
  escapeHtml,
} from "../../ui/js/status-view.js";

function status(overrides = {}) {
  return {
    appVersion: "1.5.0",
    embeddedPluginVersion: "2.1.0",
    installedPluginVersion: null,
    bundleOrigin: "embedded",
    sourceCommit: "abc",
    pluginBundleSha256: "0".repeat(64),
    marketplacePath: "/home/u/.local/share/x/marketplace/.agents/plugins/marketplace.json",
    phase: "not_prepared",
    files: [],
    unknownFiles: [],
    canOpenCodex: false,
    needsRepair: false,
    updateRequired: false,
    downgradeDetected: false,
    ...overrides,
  };
}

test("condition labels, with unknown values shown unchanged", () => {
  const cases = [
    ["missing", "отсутствует"],
    ["unchanged", "проверен"],
    ["outdated", "нужно обновить"],
    ["modified", "изменён"],
    ["unsafe", "небезопасный тип файла"],
    ["renamed", "renamed"],
    ["toString", "toString"],
  ];
  for (const [condition, label] of cases) {
    assert.equal(conditionLabel(condition), label);
  }
});

test("HTML escaping covers ampersand, angle brackets and double quote, nothing else", () => {
  assert.equal(escapeHtml(`a&b<c>"d"'e`), "a&amp;b&lt;c&gt;&quot;d&quot;'e");
  assert.equal(escapeHtml("&amp;"), "&amp;amp;");
});

test("the Codex card's title, message and icon follow the phase", () => {
  const cases = [
    [
      { phase: "not_prepared" },
      "Плагин ещё не установлен",
      "Нажмите «Начать установку». Терминал и ручная настройка не понадобятся.",
      "idle",
    ],
    [
      { phase: "ready_for_codex", canOpenCodex: true },
      "Осталось подтвердить установку в Codex",
      "Нажмите «Продолжить в Codex», затем подтвердите установку на карточке Kovrix.",
      "success",
    ],
    [
      { phase: "installed_bundle", installedPluginVersion: "2.0.0" },
      "Файлы плагина версии 2.0.0 готовы",
      "Откройте Codex и подтвердите установку или обновление Kovrix.",
      "success",
    ],
    [
      { phase: "installed_bundle", installedPluginVersion: null },
      "Файлы плагина версии 2.1.0 готовы",
      "Откройте Codex и подтвердите установку или обновление Kovrix.",
      "success",
    ],
    [
      { phase: "modified_files", needsRepair: true },
      "Нужна проверка файлов",
      "Некоторые файлы отличаются от официальной версии. Нажмите «Восстановить», чтобы продолжить безопасно.",
      "warning",
    ],
    [
      { phase: "incomplete_state", needsRepair: true },
      "Установка не завершена",
      "Нажмите «Восстановить», чтобы продолжить.",
      "warning",
    ],
    [
      { phase: "incomplete_state", updateRequired: true },
      "Установка не завершена",
      "Нажмите «Обновить файлы плагина», чтобы продолжить.",
      "warning",
    ],
    [
      { phase: "incomplete_state" },
      "Установка не завершена",
      "Нажмите «Начать установку», чтобы продолжить.",
      "warning",
    ],
  ];
  for (const [overrides, title, message, icon] of cases) {
    const view = codexView(status(overrides));
    assert.deepEqual([view.title, view.message, view.icon], [title, message, icon], overrides.phase);
  }
});

test("the Codex buttons: prepare hidden once ready unless an update is required", () => {
  const fresh = codexView(status());
  assert.deepEqual(
    [fresh.prepareLabel, fresh.prepareHidden, fresh.repairHidden],
    ["Начать установку", false, true],
  );
  const ready = codexView(status({ phase: "ready_for_codex", canOpenCodex: true }));
  assert.equal(ready.prepareHidden, true);
  const update = codexView(
    status({ phase: "installed_bundle", canOpenCodex: true, updateRequired: true }),
  );
  assert.deepEqual([update.prepareLabel, update.prepareHidden], ["Обновить файлы плагина", false]);
  assert.equal(codexView(status({ phase: "modified_files", needsRepair: true })).repairHidden, false);
});

test("the Claude card: texts, buttons and the three steps", () => {
  const claude = (overrides) => ({
    status: status(overrides),
    folderPath: "/home/u/Kovrix",
    projectCommit: "c",
    mcpUrl: "https://kovrix.app/mcp/v3",
  });
  const fresh = claudeView(claude({}));
  assert.deepEqual(
    [fresh.title, fresh.icon, fresh.prepareLabel, fresh.steps, fresh.actionsHidden],
    ["Папка ещё не установлена", "idle", "Установить папку", ["current", "pending", "pending"], false],
  );
  const done = claudeView(claude({ phase: "ready_for_codex", canOpenCodex: true }));
  assert.deepEqual(
    [done.title, done.message, done.steps, done.prepareHidden, done.repairHidden, done.actionsHidden],
    [
      "Папка установлена",
      "Готово. Переходите к шагу 2 — подключению MCP.",
      ["done", "current", "pending"],
      true,
      true,
      true,
    ],
  );
  assert.equal(
    claudeView(claude({ phase: "installed_bundle", canOpenCodex: true })).title,
    "Папка установлена и обновлена",
  );
  // Complete but still flagged for repair: the folder step is not done.
  const flagged = claudeView(claude({ phase: "installed_bundle", canOpenCodex: true, needsRepair: true }));
  assert.deepEqual([flagged.steps[0], flagged.repairHidden, flagged.actionsHidden], ["current", false, false]);
  const modified = claudeView(claude({ phase: "modified_files", needsRepair: true }));
  assert.deepEqual([modified.title, modified.icon], ["Папку нужно восстановить", "warning"]);
  assert.equal(
    claudeView(claude({ phase: "incomplete_state", needsRepair: true })).message,
    "Нажмите «Восстановить папку», чтобы продолжить.",
  );
  const update = claudeView(claude({ phase: "incomplete_state", canOpenCodex: true, updateRequired: true }));
  assert.deepEqual(
    [update.prepareLabel, update.prepareHidden, update.message],
    ["Обновить папку Kovrix", false, "Нажмите «Обновить папку Kovrix», чтобы продолжить."],
  );
});

test("the details list holds changed files and unknown files, escaped, in order", () => {
  const html = detailsHtml(
    status({
      files: [
        { path: "a.md", condition: "unchanged" },
        { path: "skills/<b>&x.md", condition: "modified" },
        { path: "c.json", condition: "missing" },
        { path: 'd"e', condition: "strange" },
      ],
      unknownFiles: ["notes/мои.md"],
    }),
  );
  assert.equal(
    html,
    "<strong>Подробности</strong><ul>" +
      "<li><code>skills/&lt;b&gt;&amp;x.md</code> — изменён</li>" +
      "<li><code>c.json</code> — отсутствует</li>" +
      "<li><code>d&quot;e</code> — strange</li>" +
      "<li><code>notes/мои.md</code> — неизвестный файл сохранён</li></ul>",
  );
  assert.equal(detailsHtml(status({ files: [{ path: "a", condition: "unchanged" }] })), "");
});

test("an outcome notice carries the backup sentence and warns about preserved files", () => {
  const outcome = {
    status: status(),
    message: "Файлы подготовлены.",
    changedFiles: ["a"],
    preservedFiles: [],
    backupDirectory: null,
  };
  assert.deepEqual(codexOutcomeNotice(outcome), { text: "Файлы подготовлены.", kind: "success" });
  assert.deepEqual(
    codexOutcomeNotice({
      ...outcome,
      preservedFiles: ["notes.md"],
      backupDirectory: ".kovrix-installer/backups/123",
    }),
    {
      text: "Файлы подготовлены. Резервная копия: .kovrix-installer/backups/123.",
      kind: "warning",
    },
  );
});
