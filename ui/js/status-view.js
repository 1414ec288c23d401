// What the two cards show for a status payload. Pure: no DOM, so it can be checked in node.

export const CODEX_PREPARE_LABEL = "Начать установку";
export const CODEX_UPDATE_LABEL = "Обновить файлы плагина";
export const CODEX_REPAIR_LABEL = "Восстановить";
export const CLAUDE_PREPARE_LABEL = "Установить папку";
export const CLAUDE_UPDATE_LABEL = "Обновить папку Kovrix";
export const CLAUDE_REPAIR_LABEL = "Восстановить папку";

const CONDITION_LABELS = Object.freeze({
  missing: "отсутствует",
  unchanged: "проверен",
  outdated: "нужно обновить",
  modified: "изменён",
  unsafe: "небезопасный тип файла",
});

// A condition the page does not know is shown as it came.
export function conditionLabel(condition) {
  return Object.hasOwn(CONDITION_LABELS, condition) ? CONDITION_LABELS[condition] : condition;
}

export function escapeHtml(text) {
  return String(text)
    .replaceAll("&", "&amp;")
    .replaceAll("<", "&lt;")
    .replaceAll(">", "&gt;")
    .replaceAll('"', "&quot;");
}

// The "continue" message names the button the user should press next.
function continueMessage(label) {
  return `Нажмите «${label}», чтобы продолжить.`;
}

export function codexView(status) {
  const prepareLabel = status.updateRequired ? CODEX_UPDATE_LABEL : CODEX_PREPARE_LABEL;
  const byPhase = {
    not_prepared: [
      "Плагин ещё не установлен",
      "Нажмите «Начать установку». Терминал и ручная настройка не понадобятся.",
      "idle",
    ],
    ready_for_codex: [
      "Осталось подтвердить установку в Codex",
      "Нажмите «Продолжить в Codex», затем подтвердите установку на карточке Kovrix.",
      "success",
    ],
    installed_bundle: [
      `Файлы плагина версии ${status.installedPluginVersion ?? status.embeddedPluginVersion} готовы`,
      "Откройте Codex и подтвердите установку или обновление Kovrix.",
      "success",
    ],
    modified_files: [
      "Нужна проверка файлов",
      "Некоторые файлы отличаются от официальной версии. Нажмите «Восстановить», чтобы продолжить безопасно.",
      "warning",
    ],
    incomplete_state: [
      "Установка не завершена",
      continueMessage(status.needsRepair ? CODEX_REPAIR_LABEL : prepareLabel),
      "warning",
    ],
  };
  const [title, message, icon] = byPhase[status.phase] ?? byPhase.incomplete_state;
  return {
    title,
    message,
    icon,
    prepareLabel,
    prepareHidden: status.canOpenCodex && !status.updateRequired,
    repairHidden: !status.needsRepair,
  };
}

export function claudeView(claude) {
  const status = claude.status;
  const prepareLabel = status.updateRequired ? CLAUDE_UPDATE_LABEL : CLAUDE_PREPARE_LABEL;
  const ready = "Готово. Переходите к шагу 2 — подключению MCP.";
  const byPhase = {
    not_prepared: [
      "Папка ещё не установлена",
      "Нажмите «Установить папку». Ваши скиллы и инструкции Kovrix сохранятся на этом компьютере.",
      "idle",
    ],
    ready_for_codex: ["Папка установлена", ready, "success"],
    installed_bundle: ["Папка установлена и обновлена", ready, "success"],
    modified_files: [
      "Папку нужно восстановить",
      "Нажмите «Восстановить папку». Ваши документы сохранятся, изменённые служебные файлы попадут в резервную копию.",
      "warning",
    ],
    incomplete_state: [
      "Установка папки не завершена",
      continueMessage(status.needsRepair ? CLAUDE_REPAIR_LABEL : prepareLabel),
      "warning",
    ],
  };
  const [title, message, icon] = byPhase[status.phase] ?? byPhase.incomplete_state;
  // Only the folder step can be observed; the connector and the project live inside Claude.
  const folderDone = status.canOpenCodex && !status.needsRepair;
  const prepareHidden = status.canOpenCodex && !status.updateRequired;
  const repairHidden = !status.needsRepair;
  return {
    title,
    message,
    icon,
    prepareLabel,
    prepareHidden,
    repairHidden,
    actionsHidden: prepareHidden && repairHidden,
    steps: folderDone ? ["done", "current", "pending"] : ["current", "pending", "pending"],
  };
}

// The details list: every file that is not unchanged, then the unknown files the target holds.
// Empty text when there is nothing to list.
export function detailsHtml(status) {
  const item = (path, label) => `<li><code>${escapeHtml(path)}</code> — ${escapeHtml(label)}</li>`;
  const items = [
    ...(status.files ?? [])
      .filter((file) => file.condition !== "unchanged")
      .map((file) => item(file.path, conditionLabel(file.condition))),
    ...(status.unknownFiles ?? []).map((path) => item(path, "неизвестный файл сохранён")),
  ];
  if (items.length === 0) {
    return "";
  }
  return `<strong>Подробности</strong><ul>${items.join("")}</ul>`;
}

export function backupSentence(backupDirectory) {
  return backupDirectory ? ` Резервная копия: ${backupDirectory}.` : "";
}

// The notice after a prepare, repair or remove of the Codex target.
export function codexOutcomeNotice(outcome) {
  return {
    text: outcome.message + backupSentence(outcome.backupDirectory),
    kind: outcome.preservedFiles && outcome.preservedFiles.length > 0 ? "warning" : "success",
  };
}
