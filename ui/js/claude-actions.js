// The Claude card's buttons.
import { invoke } from "./bridge.js";
import { renderClaudeStatus } from "./claude-card.js";
import { Declined, DOWNGRADE_CANCELLED } from "./codex-actions.js";
import { errorLine, toInstallerError } from "./errors.js";
import { ask, hideClaudeNotice, showClaudeNotice, whileBusy } from "./page.js";
import { el, state } from "./state.js";
import { backupSentence } from "./status-view.js";

export async function refreshClaudeStatus() {
  try {
    renderClaudeStatus(await invoke("get_claude_status", {}));
  } catch {
    // The card keeps its previous rendering.
  }
}

// Prepare, repair and remove of the Claude folder; the card shows its own success text, not
// the outcome's message.
export async function runClaudeAction(call, successText) {
  if (state.busy) {
    return;
  }
  hideClaudeNotice();
  await whileBusy(async () => {
    try {
      const outcome = await call();
      renderClaudeStatus(await invoke("get_claude_status", {}));
      showClaudeNotice(successText + backupSentence(outcome.backupDirectory));
    } catch (error) {
      showClaudeNotice(errorLine(error), "error");
      if (!(error instanceof Declined)) {
        await refreshClaudeStatus();
      }
    }
  });
}

export function claudePrepare() {
  const status = state.claudeStatus?.status;
  const updateWasRequired = status?.updateRequired ?? false;
  return runClaudeAction(
    async () => {
      let allowDowngrade = false;
      if (status?.downgradeDetected) {
        allowDowngrade = ask(
          "В папке уже есть более новая версия файлов Kovrix. Установить более раннюю и сохранить резервную копию?",
        );
        if (!allowDowngrade) {
          throw new Declined(DOWNGRADE_CANCELLED);
        }
      }
      return invoke("prepare_claude_folder", { allowModified: false, allowDowngrade });
    },
    updateWasRequired
      ? "Папка Kovrix обновлена до официальной версии. Ваши документы не изменялись."
      : "Папка Kovrix установлена. Теперь переходите к шагу 2 — подключите MCP в Claude Desktop.",
  );
}

export async function claudeRepair() {
  if (
    state.busy ||
    !ask(
      "Изменённые служебные файлы Kovrix будут сохранены в резервную копию и заменены официальными. Ваши собственные документы в папке не изменятся. Продолжить?",
    )
  ) {
    return;
  }
  await runClaudeAction(
    () => invoke("prepare_claude_folder", { allowModified: true, allowDowngrade: false }),
    "Папка Kovrix восстановлена: служебные файлы заменены официальными.",
  );
}

export async function claudeRemove() {
  if (
    state.busy ||
    !ask(
      "Удалить из папки Kovrix только неизменённые служебные файлы приложения? Ваши собственные документы и сама папка останутся на месте.",
    )
  ) {
    return;
  }
  await runClaudeAction(
    () => invoke("remove_claude_folder", {}),
    "Служебные файлы Kovrix удалены. Ваши документы и сама папка сохранены.",
  );
}

export async function claudeOpen() {
  if (state.busy) {
    return;
  }
  hideClaudeNotice();
  await whileBusy(async () => {
    try {
      await invoke("open_in_claude", {});
      showClaudeNotice(
        "Claude открыт на папке Kovrix. Подтвердите промпт в Cowork; чтобы папка осталась в списке, добавьте её как проект через «Use existing folder».",
      );
    } catch (error) {
      showClaudeNotice(toInstallerError(error).message, "error");
    }
  });
}

// Not guarded by busy: copying changes nothing.
export async function copyMcpUrl() {
  const address = state.claudeStatus?.mcpUrl ?? el["claude-mcp-url"].textContent;
  try {
    await navigator.clipboard.writeText(address);
    showClaudeNotice(
      "Адрес MCP скопирован. Вставьте его в Claude: Settings → Connectors → «Add custom connector».",
    );
  } catch {
    showClaudeNotice(
      `Не удалось скопировать автоматически. Выделите адрес ${address} и скопируйте вручную.`,
      "warning",
    );
  }
}
