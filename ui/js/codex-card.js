// Rendering of the Codex card: status summary, buttons, details list and hand-off panel.
import { el } from "./dom.js";
import { setStatusIcon } from "./page.js";
import { codexView, detailsHtml } from "./status-view.js";

// Drawn from codexStatus, with the version chip in the header.
export function renderCodexCard({ codexStatus: status }) {
  el.version.textContent = `v${status.appVersion}`;
  el.version.hidden = false;

  const view = codexView(status);
  el["status-title"].textContent = view.title;
  el["status-message"].textContent = view.message;
  setStatusIcon(el["status-icon"], view.icon);

  el.prepare.textContent = view.prepareLabel;
  el.prepare.hidden = view.prepareHidden;
  el.repair.hidden = view.repairHidden;

  const details = detailsHtml(status);
  el.details.innerHTML = details;
  el.details.hidden = details === "";
}

// The card's error state after a failed start-up sync or first status.
export function showCodexFailure(message) {
  el["status-title"].textContent = "Операция не выполнена, предыдущая версия сохранена";
  el["status-message"].textContent = message;
  setStatusIcon(el["status-icon"], "error");
}

export function showCodexHandoff(version, opened) {
  el["codex-update-panel"].hidden = false;
  if (opened) {
    el["codex-update-title"].textContent = "Codex открыт — подтвердите обновление";
    el["codex-update-message"].textContent =
      "На карточке Kovrix нажмите штатную кнопку установки или обновления. Затем полностью перезапустите Codex и начните новый чат.";
    el["finish-update"].textContent = "Открыть Codex снова";
  } else {
    el["codex-update-title"].textContent = `Плагин ${version} готов к обновлению`;
    el["codex-update-message"].textContent =
      "Откройте карточку Kovrix, подтвердите обновление, полностью перезапустите Codex и начните новый чат.";
    el["finish-update"].textContent = "Открыть Codex и завершить";
  }
}
