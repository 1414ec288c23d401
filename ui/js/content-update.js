// The plugin-update panel: checking the content feed and installing a newer plugin release.
import { targetActions } from "./actions.js";
import { invoke } from "./bridge.js";
import { showCodexHandoff } from "./codex-card.js";
import { COMMANDS } from "./commands.js";
import { el } from "./dom.js";
import { contentCheckFailureNotice, toInstallerError } from "./errors.js";
import { iconSvg } from "./icon.js";
import { ask, hideNotice, showClaudeNotice, showNotice } from "./page.js";
import {
  setBusy,
  setCodexStatus,
  setContentCheck,
  setContentCheckStarted,
  state,
} from "./state.js";
import {
  contentCheckNotice,
  contentClaudeNotice,
  contentInstalledNotice,
  contentPanelView,
} from "./update-view.js";

function setPanelDownloading(on) {
  el["plugin-update-panel"].classList.toggle("is-downloading", on);
  const panelIcon = el["plugin-update-icon"];
  panelIcon.innerHTML = iconSvg(on ? "loader-circle" : "download");
  panelIcon.classList.toggle("is-spinning", on);
  const bar = el["plugin-update-progress"];
  bar.hidden = !on;
  bar.removeAttribute("value");
}

// Drawn from contentCheck.
export function renderPluginUpdatePanel({ contentCheck }) {
  setPanelDownloading(false);
  const view = contentPanelView(contentCheck);
  el["plugin-update-panel"].hidden = view.hidden;
  if (!view.hidden) {
    el["plugin-update-title"].textContent = view.title;
    el["plugin-update-message"].textContent = view.message;
    el["install-plugin-update"].textContent = view.button;
  }
}

// Answers the notice the check has for the user ({ text, kind }), or null; the caller shows it.
export async function checkContent(userAsked) {
  setContentCheckStarted(Date.now());
  try {
    const check = await invoke(
      userAsked ? COMMANDS.retryPluginContentUpdate : COMMANDS.checkPluginContentUpdate,
      {},
    );
    setContentCheck(check);
    return userAsked ? contentCheckNotice(check, Boolean(state.pendingAppUpdate)) : null;
  } catch (error) {
    return contentCheckFailureNotice(error, userAsked);
  }
}

// The first attempt never replaces files the user changed; a second one does so only after
// the user agreed, and the installation keeps a backup of them.
async function installWithConsent() {
  try {
    return await invoke(COMMANDS.installPluginContentUpdate, { allowModified: false });
  } catch (error) {
    if (
      toInstallerError(error).code === "modified_files_confirmation_required" &&
      ask(
        "Некоторые файлы плагина изменены. Сохранить резервную копию и заменить их официальной версией?",
      )
    ) {
      return invoke(COMMANDS.installPluginContentUpdate, { allowModified: true });
    }
    throw error;
  }
}

export async function installContentUpdate() {
  if (state.busy || state.contentCheck?.state !== "available") {
    return;
  }
  hideNotice();
  setBusy(true);
  setPanelDownloading(true);
  el["plugin-update-message"].textContent = "Скачиваем обновление и проверяем его безопасность…";
  try {
    const result = await installWithConsent();
    const status = result.operation.status;
    setCodexStatus(status);
    // Hides the panel: the hand-off panel takes over.
    setContentCheck({
      state: "up_to_date",
      installerVersion: status.appVersion,
      currentPluginVersion: result.release.pluginVersion,
      release: result.release,
    });
    showCodexHandoff(result.release.pluginVersion, result.codexOpened);
    await targetActions("claude").refresh();
    const claudeNotice = contentClaudeNotice(result);
    if (claudeNotice) {
      showClaudeNotice(claudeNotice.text, claudeNotice.kind);
    }
    showNotice(contentInstalledNotice(result));
  } catch (error) {
    showNotice(toInstallerError(error).message, "error");
    await targetActions("codex").refresh();
    // The release is still available; the panel leaves its downloading state and says that
    // nothing was applied.
    renderPluginUpdatePanel(state);
    el["plugin-update-message"].textContent =
      "Обновление не применено. Текущая проверенная версия сохранена.";
  } finally {
    setBusy(false);
  }
}
