// What the user does to an install target from its card. The Codex plugin and the Claude folder
// share one set of actions (targetActions) and differ only in the rows of TARGETS; the few
// actions only one of them has follow at the end.
import { invoke } from "./bridge.js";
import { showCodexHandoff } from "./codex-card.js";
import { COMMANDS } from "./commands.js";
import { el } from "./dom.js";
import { errorLine, toInstallerError } from "./errors.js";
import {
  ask,
  hideClaudeNotice,
  hideNotice,
  showClaudeNotice,
  showNotice,
  whileBusy,
} from "./page.js";
import { setClaudeStatus, setCodexStatus, state } from "./state.js";
import { backupSentence, codexOutcomeNotice } from "./status-view.js";

// A question the user declined: the action ends without calling the command.
class Declined extends Error {}

const DOWNGRADE_CANCELLED = "Понижение версии отменено.";

// The Claude card shows its own text for each action, not the outcome's message.
const CLAUDE_DONE = {
  prepare: (updateWasRequired) =>
    updateWasRequired
      ? "Папка Kovrix обновлена до официальной версии. Ваши документы не изменялись."
      : "Папка Kovrix установлена. Теперь переходите к шагу 2 — подключите MCP в Claude Desktop.",
  repair: () => "Папка Kovrix восстановлена: служебные файлы заменены официальными.",
  remove: () => "Служебные файлы Kovrix удалены. Ваши документы и сама папка сохранены.",
};

// Per target: its status (the part that carries updateRequired and downgradeDetected), its
// commands, its card's notice, its questions, and what a success shows. done() answers the
// notice { text, kind } after it has stored the new status.
const TARGETS = {
  codex: {
    status: () => state.codexStatus,
    setStatus: setCodexStatus,
    commands: {
      status: COMMANDS.getStatus,
      prepare: COMMANDS.preparePlugin,
      remove: COMMANDS.removePreparedFiles,
      open: COMMANDS.openInCodex,
    },
    showNotice,
    hideNotice,
    questions: {
      downgrade:
        "На компьютере уже есть более новая версия плагина. Установить более раннюю и сохранить резервную копию?",
      repair:
        "Изменённые файлы будут сохранены в резервную копию и заменены официальными. Продолжить?",
      remove:
        "Удалить только неизменённые файлы, подготовленные этим приложением? Плагин и OAuth в Codex не изменятся.",
    },
    async done(outcome, _action, updateWasRequired) {
      setCodexStatus(outcome.status);
      if (updateWasRequired && outcome.status.canOpenCodex) {
        showCodexHandoff(outcome.status.embeddedPluginVersion, false);
      }
      return codexOutcomeNotice(outcome);
    },
    opened(again) {
      if (again && state.codexStatus) {
        showCodexHandoff(state.codexStatus.embeddedPluginVersion, true);
      }
      return again
        ? "Codex открыт. Подтвердите обновление Kovrix, полностью перезапустите Codex и начните новый чат."
        : "Codex открыт. Нажмите кнопку установки, войдите в Kovrix по email, затем полностью перезапустите Codex и начните новый чат.";
    },
  },
  claude: {
    status: () => state.claudeStatus?.status,
    setStatus: setClaudeStatus,
    commands: {
      status: COMMANDS.getClaudeStatus,
      prepare: COMMANDS.prepareClaudeFolder,
      remove: COMMANDS.removeClaudeFolder,
      open: COMMANDS.openInClaude,
    },
    showNotice: showClaudeNotice,
    hideNotice: hideClaudeNotice,
    questions: {
      downgrade:
        "В папке уже есть более новая версия файлов Kovrix. Установить более раннюю и сохранить резервную копию?",
      repair:
        "Изменённые служебные файлы Kovrix будут сохранены в резервную копию и заменены официальными. Ваши собственные документы в папке не изменятся. Продолжить?",
      remove:
        "Удалить из папки Kovrix только неизменённые служебные файлы приложения? Ваши собственные документы и сама папка останутся на месте.",
    },
    // The outcome carries no folder status, so the card reads it afresh.
    async done(outcome, action, updateWasRequired) {
      setClaudeStatus(await invoke(COMMANDS.getClaudeStatus, {}));
      return {
        text: CLAUDE_DONE[action](updateWasRequired) + backupSentence(outcome.backupDirectory),
        kind: "success",
      };
    },
    opened: () =>
      "Claude открыт на папке Kovrix. Подтвердите промпт в Cowork; чтобы папка осталась в списке, добавьте её как проект через «Use existing folder».",
  },
};

// The actions of the target named "codex" or "claude".
export function targetActions(name) {
  const target = TARGETS[name];

  async function refresh() {
    try {
      target.setStatus(await invoke(target.commands.status, {}));
    } catch {
      // The card keeps its previous rendering.
    }
  }

  // Prepare, repair and remove: one busy span and the card's notice; on failure the error line
  // and a fresh status, since the target may have changed before the failure.
  async function run(action, call) {
    if (state.busy) {
      return;
    }
    const updateWasRequired = target.status()?.updateRequired ?? false;
    target.hideNotice();
    await whileBusy(async () => {
      try {
        const notice = await target.done(await call(), action, updateWasRequired);
        target.showNotice(notice.text, notice.kind);
      } catch (error) {
        target.showNotice(errorLine(error), "error");
        if (!(error instanceof Declined)) {
          await refresh();
        }
      }
    });
  }

  // A No to the question ends the action without a notice.
  async function runAsked(action, call) {
    if (state.busy || !ask(target.questions[action])) {
      return;
    }
    await run(action, call);
  }

  return {
    refresh,

    prepare: () =>
      run("prepare", async () => {
        let allowDowngrade = false;
        if (target.status()?.downgradeDetected) {
          allowDowngrade = ask(target.questions.downgrade);
          if (!allowDowngrade) {
            throw new Declined(DOWNGRADE_CANCELLED);
          }
        }
        return invoke(target.commands.prepare, { allowModified: false, allowDowngrade });
      }),

    repair: () =>
      runAsked("repair", () =>
        invoke(target.commands.prepare, { allowModified: true, allowDowngrade: false }),
      ),

    remove: () => runAsked("remove", () => invoke(target.commands.remove, {})),

    // Answers whether the target's application was opened; again is the second opening of
    // Codex, after an update.
    async open(again = false) {
      if (state.busy) {
        return false;
      }
      target.hideNotice();
      return whileBusy(async () => {
        try {
          await invoke(target.commands.open, {});
          target.showNotice(target.opened(again));
          return true;
        } catch (error) {
          target.showNotice(toInstallerError(error).message, "error");
          return false;
        }
      });
    },
  };
}

export async function verify() {
  if (state.busy) {
    return;
  }
  hideNotice();
  await whileBusy(async () => {
    try {
      setCodexStatus(await invoke(COMMANDS.getStatus, {}));
      showNotice("Проверка завершена. Контрольные суммы файлов сверены.");
    } catch (error) {
      showNotice(toInstallerError(error).message, "error");
    }
  });
}

// Not guarded by busy: opening a folder changes nothing.
export async function openLogs() {
  try {
    await invoke(COMMANDS.openLogs, {});
  } catch (error) {
    showNotice(toInstallerError(error).message, "error");
  }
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
