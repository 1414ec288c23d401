// The Codex card's buttons and the tools that act on the Codex target.
import { invoke } from "./bridge.js";
import { renderCodexStatus, showCodexHandoff } from "./codex-card.js";
import { errorLine, toInstallerError } from "./errors.js";
import { ask, hideNotice, showNotice, whileBusy } from "./page.js";
import { state } from "./state.js";
import { codexOutcomeNotice } from "./status-view.js";

// A question the user declined: the action ends without calling the command.
export class Declined extends Error {}

export const DOWNGRADE_CANCELLED = "Понижение версии отменено.";

async function refreshCodexStatus() {
  try {
    renderCodexStatus(await invoke("get_status", {}));
  } catch {
    // The card keeps its previous rendering.
  }
}

// Prepare, repair and remove: one busy span, the outcome's status and message, and on failure
// the error line plus a fresh status, since the target may have changed before the failure.
export async function runCodexAction(call) {
  if (state.busy) {
    return;
  }
  const updateWasRequired = state.codexStatus?.updateRequired ?? false;
  hideNotice();
  await whileBusy(async () => {
    try {
      const outcome = await call();
      renderCodexStatus(outcome.status);
      if (updateWasRequired && outcome.status.canOpenCodex) {
        showCodexHandoff(outcome.status.embeddedPluginVersion, false);
      }
      const notice = codexOutcomeNotice(outcome);
      showNotice(notice.text, notice.kind);
    } catch (error) {
      showNotice(errorLine(error), "error");
      if (!(error instanceof Declined)) {
        await refreshCodexStatus();
      }
    }
  });
}

export function prepare() {
  return runCodexAction(async () => {
    let allowDowngrade = false;
    if (state.codexStatus?.downgradeDetected) {
      allowDowngrade = ask(
        "На компьютере уже есть более новая версия плагина. Установить более раннюю и сохранить резервную копию?",
      );
      if (!allowDowngrade) {
        throw new Declined(DOWNGRADE_CANCELLED);
      }
    }
    return invoke("prepare_plugin", { allowModified: false, allowDowngrade });
  });
}

export async function repair() {
  if (
    state.busy ||
    !ask("Изменённые файлы будут сохранены в резервную копию и заменены официальными. Продолжить?")
  ) {
    return;
  }
  await runCodexAction(() =>
    invoke("prepare_plugin", { allowModified: true, allowDowngrade: false }),
  );
}

export async function remove() {
  if (
    state.busy ||
    !ask(
      "Удалить только неизменённые файлы, подготовленные этим приложением? Плагин и OAuth в Codex не изменятся.",
    )
  ) {
    return;
  }
  await runCodexAction(() => invoke("remove_prepared_files", {}));
}

export async function verify() {
  if (state.busy) {
    return;
  }
  hideNotice();
  await whileBusy(async () => {
    try {
      renderCodexStatus(await invoke("get_status", {}));
      showNotice("Проверка завершена. Контрольные суммы файлов сверены.");
    } catch (error) {
      showNotice(toInstallerError(error).message, "error");
    }
  });
}

// Answers whether Codex was opened.
export async function openCodex(again) {
  if (state.busy) {
    return false;
  }
  hideNotice();
  return whileBusy(async () => {
    try {
      await invoke("open_in_codex", {});
      if (again && state.codexStatus) {
        showCodexHandoff(state.codexStatus.embeddedPluginVersion, true);
      }
      showNotice(
        again
          ? "Codex открыт. Подтвердите обновление Kovrix, полностью перезапустите Codex и начните новый чат."
          : "Codex открыт. Нажмите кнопку установки, войдите в Kovrix по email, затем полностью перезапустите Codex и начните новый чат.",
      );
      return true;
    } catch (error) {
      showNotice(toInstallerError(error).message, "error");
      return false;
    }
  });
}

// Not guarded by busy: opening a folder changes nothing.
export async function openLogs() {
  try {
    await invoke("open_logs", {});
  } catch (error) {
    showNotice(toInstallerError(error).message, "error");
  }
}
