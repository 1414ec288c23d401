// The installer's own update: the banner, the check, the installation with progress, restart.
import { el } from "./dom.js";
import { appCheckFailureNotice, classifyUpdateError } from "./errors.js";
import { hideNotice, showNotice, whileBusy } from "./page.js";
import { setAppCheckStarted, setPendingAppUpdate, state } from "./state.js";
import { appUpdateView, downloadProgress, updateToolCaption } from "./update-view.js";
import * as updater from "./updater.js";

function toolLabel() {
  return el.update.querySelector(".tool-label");
}

function setDownloading(on) {
  el["update-panel"].classList.toggle("is-downloading", on);
}

function hideProgress() {
  const bar = el["update-progress"];
  bar.hidden = true;
  bar.removeAttribute("value");
}

// The update tool, drawn from pendingAppUpdate and codexStatus: with an update pending it
// installs that update, otherwise it checks. A running check or download writes its own caption
// over this until the next change redraws it.
export function renderUpdateTool({ pendingAppUpdate, codexStatus }) {
  if (pendingAppUpdate) {
    const view = appUpdateView(pendingAppUpdate);
    toolLabel().textContent = view.toolLabel;
    el["update-caption"].textContent = view.toolCaption;
  } else {
    toolLabel().textContent = "Проверить обновления";
    el["update-caption"].textContent = updateToolCaption(codexStatus);
  }
}

// The banner, drawn from pendingAppUpdate.
export function renderUpdateBanner({ pendingAppUpdate: update }) {
  el["update-panel"].hidden = !update;
  if (!update) {
    return;
  }
  const view = appUpdateView(update);
  setDownloading(false);
  hideProgress();
  el["update-title"].textContent = view.title;
  el["update-message"].textContent = view.message;
  el["install-update"].textContent = view.button;
}

// Answers the notice the check has for the user ({ text, kind }), or null; the caller shows it.
export async function checkAppUpdate(userAsked) {
  setAppCheckStarted(Date.now());
  if (!state.pendingAppUpdate) {
    el["update-caption"].textContent = "Проверяем…";
  }
  try {
    const update = (await updater.checkForUpdate()) ?? null;
    setPendingAppUpdate(update);
    if (!userAsked) {
      return null;
    }
    return update
      ? { text: `Доступно обновление ${update.version}.`, kind: "success" }
      : { text: "У вас установлена актуальная версия приложения.", kind: "success" };
  } catch (error) {
    // Takes the tool's caption back from "checking"; a pending update keeps its install label.
    renderUpdateTool(state);
    return appCheckFailureNotice(error, userAsked);
  }
}

// Called with busy already set by the button that started it.
export async function installAppUpdate() {
  const update = state.pendingAppUpdate;
  const bar = el["update-progress"];
  let received = 0;
  let total = null;
  setDownloading(true);
  bar.hidden = false;
  bar.removeAttribute("value");
  el["install-update"].textContent = "Скачиваем обновление…";

  const onEvent = ({ event, data }) => {
    if (event === "Started") {
      received = 0;
      total = data?.contentLength ?? null;
      if (total) {
        bar.max = total;
        bar.value = 0;
      } else {
        bar.removeAttribute("value");
      }
      el["update-message"].textContent =
        "Скачиваем подписанное обновление. Приложение перезапустится автоматически.";
      el["update-caption"].textContent = "Загрузка обновления…";
    } else if (event === "Progress") {
      received += data?.chunkLength ?? 0;
      const progress = downloadProgress(received, total);
      if (total) {
        bar.value = received;
      }
      el["update-message"].textContent = progress.message;
      el["update-caption"].textContent = progress.caption;
    } else if (event === "Finished") {
      if (total) {
        bar.value = total;
      }
      el["update-message"].textContent = "Обновление установлено. Сейчас приложение перезапустится.";
      el["update-caption"].textContent = "Обновление проверено и установлено";
    }
  };

  try {
    await updater.downloadAndInstall(onEvent);
    showNotice("Обновление установлено. Сейчас приложение перезапустится.");
    await updater.restart();
  } catch (error) {
    const { title, message } = classifyUpdateError(error);
    setDownloading(false);
    bar.hidden = true;
    // The last progress figures would read as if the download were still under way.
    el["update-message"].textContent = appUpdateView(update).message;
    renderUpdateTool(state);
    el["install-update"].textContent = `Повторить обновление до ${update.version}`;
    showNotice(`${title}. ${message}`, "error");
  }
}

// The banner's button.
export async function onInstallUpdateClick() {
  if (state.busy || !state.pendingAppUpdate) {
    return;
  }
  hideNotice();
  await whileBusy(installAppUpdate);
}
