// The start-up sequence: bring installed targets up to the active bundle, fill both cards,
// hand over to Codex when the sync changed it, then start the background checks.
import { targetActions } from "./actions.js";
import { invoke } from "./bridge.js";
import { checkAll } from "./checks.js";
import { showClaudeFailure } from "./claude-card.js";
import { showCodexFailure, showCodexHandoff } from "./codex-card.js";
import { COMMANDS } from "./commands.js";
import { el } from "./dom.js";
import { toInstallerError } from "./errors.js";
import { setStatusIcon, showClaudeNotice, showNotice } from "./page.js";
import { setBusy, setClaudeStatus, setCodexStatus } from "./state.js";

// syncing: the sync, already under way (first-call.js).
export async function startUp(syncing) {
  setStatusIcon(el["status-icon"], "loading");
  setStatusIcon(el["claude-icon"], "loading");
  setBusy(true);

  let sync = null;
  try {
    sync = await syncing;
    setCodexStatus(await invoke(COMMANDS.getStatus, {}));
    if (sync.marketplace) {
      showCodexHandoff(sync.marketplace.status.embeddedPluginVersion, false);
      showNotice("Установщик и пакет плагина обновлены. Открываем Codex для штатного подтверждения.");
    }
  } catch (error) {
    const { message } = toInstallerError(error);
    showCodexFailure(message);
    showNotice(message, "error");
  }
  setBusy(false);

  try {
    setClaudeStatus(await invoke(COMMANDS.getClaudeStatus, {}));
  } catch (error) {
    showClaudeFailure(toInstallerError(error).message);
  }
  // What the sync did to the Claude folder is news whether or not the folder could be read now.
  if (sync?.claude) {
    showClaudeNotice("Папка Kovrix обновлена вместе с плагином. Ваши документы не изменялись.");
  } else if (sync?.claudeSyncError) {
    showClaudeNotice(
      `Папка Kovrix не обновлена автоматически: ${sync.claudeSyncError.message}`,
      "warning",
    );
  }

  if (sync?.marketplace) {
    await targetActions("codex").open(true);
  }
  checkAll(false);
}
