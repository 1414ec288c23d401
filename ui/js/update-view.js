// Texts and figures of the two update flows. Pure: no DOM, so it can be checked in node.

export const CHECK_INTERVAL_MS = 900_000;

// Halves go upwards; figures here are never negative.
export function roundHalfUp(value) {
  return Math.floor(value + 0.5);
}

export function downloadedKilobytes(received) {
  return Math.max(1, roundHalfUp(received / 1024));
}

// Banner message and tool caption while an installer update downloads. Without a reported
// total the banner counts kilobytes; with one it shows a percentage that never passes 100.
export function downloadProgress(received, total) {
  const kilobytes = downloadedKilobytes(received);
  const message =
    total != null && total > 0
      ? `Загружено ${Math.min(100, roundHalfUp((received * 100) / total))}%`
      : `Загружено ${kilobytes} КБ`;
  return { message, caption: `Загружено ${kilobytes} КБ` };
}

export function appUpdateView(update) {
  const notes = String(update.body ?? "").trim();
  return {
    title: `Вышла новая версия ${update.version}`,
    message:
      notes ||
      "Обновите Kovrix Plugin Dunvo, чтобы получить последние улучшения. Ваши настройки и подключения сохранятся.",
    button: `Обновить до ${update.version}`,
    toolLabel: `Установить ${update.version}`,
    toolCaption: "Новая версия готова",
  };
}

export function updateToolCaption(codexStatus) {
  return codexStatus
    ? `Приложение ${codexStatus.appVersion} · плагин ${codexStatus.embeddedPluginVersion}`
    : "Версии приложения и плагина";
}

// The plugin-update panel for a content check; hidden when there is nothing newer to offer.
export function contentPanelView(check) {
  if (!check || check.state === "up_to_date" || check.release == null) {
    return { hidden: true };
  }
  const release = check.release;
  if (check.state === "available") {
    return {
      hidden: false,
      title: `Доступна версия ${release.pluginVersion}`,
      message:
        "Установим новые скиллы Kovrix. После этого останется подтвердить обновление в Codex.",
      button: `Обновить плагин до ${release.pluginVersion}`,
    };
  }
  return {
    hidden: false,
    title: "Сначала обновите приложение",
    message: `Для новой версии плагина нужно приложение ${release.minInstallerVersion} или новее. Текущая версия продолжит работать.`,
    button: "Сначала обновите приложение",
  };
}

// The notice of a content check the user asked for, or null.
export function contentCheckNotice(check, appUpdatePending) {
  if (check.state === "available" && check.release) {
    return {
      text: `Доступен плагин ${check.release.pluginVersion}. Установщик обновлять не нужно.`,
      kind: "success",
    };
  }
  if (check.state === "requires_installer_update") {
    return { text: "Для новой версии плагина сначала обновите приложение.", kind: "warning" };
  }
  if (appUpdatePending) {
    return null;
  }
  return { text: "Приложение и плагин обновлены до актуальных версий.", kind: "success" };
}

// The notice after a plugin content release was prepared.
export function contentInstalledNotice(result) {
  const opened = result.codexOpened
    ? " Подтвердите обновление в Codex"
    : " Откройте Codex вручную и подтвердите обновление";
  const backup = result.operation.backupDirectory
    ? ` Резервная копия: ${result.operation.backupDirectory}.`
    : "";
  return `Плагин ${result.release.pluginVersion} подготовлен.${opened}, затем полностью перезапустите Codex.${backup}`;
}

// The Claude notice after a content installation, or null.
export function contentClaudeNotice(result) {
  if (result.claudeOperation && result.claudeOperation.changedFiles.length > 0) {
    return {
      text: "Папка Kovrix обновлена вместе с плагином. Ваши документы не изменялись.",
      kind: "success",
    };
  }
  if (result.claudeSyncError) {
    return {
      text: `Папка Kovrix не обновлена автоматически: ${result.claudeSyncError.message} Нажмите «Восстановить папку», чтобы обновить её с сохранением резервной копии.`,
      kind: "warning",
    };
  }
  return null;
}

// A background check is due when none ran yet, the last start lies in the future (the clock
// moved back), or the interval has passed.
export function checkDue(lastStartedAt, now, interval = CHECK_INTERVAL_MS) {
  return lastStartedAt == null || lastStartedAt > now || now - lastStartedAt >= interval;
}

// At most one run in flight: a call while one runs gets the running one, whatever its argument.
export function singleFlight(run) {
  let inFlight = null;
  const start = (...args) => {
    if (inFlight) {
      return inFlight;
    }
    inFlight = Promise.resolve()
      .then(() => run(...args))
      .finally(() => {
        inFlight = null;
      });
    return inFlight;
  };
  start.running = () => inFlight;
  return start;
}
