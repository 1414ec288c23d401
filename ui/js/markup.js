// The page's markup, built once at load into the app element.
import { icon } from "./icon.js";
import { BRAND_MARK, CLAUDE_MARK } from "./marks.js";
import { MCP_URL, PRIVACY_URL } from "./site.js";

function tool(id, iconName, label, caption, captionId = "") {
  const captionAttr = captionId ? ` id="${captionId}"` : "";
  return `
    <button id="${id}" class="tool${id === "remove" ? " tool-danger" : ""}" type="button">
      ${icon(iconName, "tool-icon")}
      <span class="tool-label">${label}</span>
      <span class="tool-caption"${captionAttr}>${caption}</span>
    </button>`;
}

function step(id, number, state, heading, body) {
  return `
    <li id="${id}" class="setup-step" data-state="${state}"${state === "current" ? ' aria-current="step"' : ""}>
      <span class="step-number" aria-hidden="true">${number}</span>
      <div class="step-body">
        <h3 class="step-heading">${heading}</h3>
        ${body}
      </div>
    </li>`;
}

export const PAGE_MARKUP = `
<main class="shell">
  <header class="brand">
    <div class="app-mark">${BRAND_MARK}</div>
    <div class="brand-title">
      <p class="overline overline-brand">Официальное приложение Kovrix</p>
      <h1>Kovrix Plugin Dunvo</h1>
    </div>
    <span id="version" class="version" hidden></span>
  </header>

  <section id="update-panel" class="update-panel" hidden aria-live="polite" aria-labelledby="update-title">
    ${icon("refresh-cw", "update-icon")}
    <div class="banner-text">
      <h2 id="update-title" class="banner-title">Вышла новая версия Kovrix Plugin Dunvo</h2>
      <p id="update-message" class="banner-message">Установите обновление, чтобы получить последние улучшения. Ваши настройки сохранятся.</p>
      <progress id="update-progress" class="progress" hidden aria-label="Загрузка обновления приложения"></progress>
    </div>
    <button id="install-update" class="button button-primary" type="button">Обновить приложение</button>
  </section>

  <section class="product-card" aria-labelledby="codex-heading">
    <div class="card-heading">
      <div class="product-tile"><img class="product-mark" src="images/codex-mark.svg" width="24" height="24" alt=""></div>
      <div>
        <p class="overline">Codex</p>
        <h2 id="codex-heading">Установка плагина в Codex</h2>
        <p class="card-lead">Установите Kovrix без терминала, затем подтвердите установку в Codex.</p>
      </div>
    </div>

    <div class="status-summary" data-status="loading">
      <span id="status-icon" class="icon status-icon is-loading" aria-hidden="true"></span>
      <div class="status-text">
        <p id="status-title" class="status-title">Проверяем установку…</p>
        <p id="status-message" class="status-message">Это займёт несколько секунд.</p>
      </div>
    </div>

    <div id="plugin-update-panel" class="plugin-update-panel" hidden>
      <span id="plugin-update-icon" class="icon banner-icon" aria-hidden="true"></span>
      <div class="banner-text">
        <p id="plugin-update-title" class="banner-title">Доступна новая версия плагина</p>
        <p id="plugin-update-message" class="banner-message">Обновление займёт несколько секунд.</p>
        <progress id="plugin-update-progress" class="progress" hidden aria-label="Загрузка обновления плагина"></progress>
      </div>
      <button id="install-plugin-update" class="button button-tinted" type="button">Обновить плагин</button>
    </div>

    <div id="codex-update-panel" class="codex-update-panel" hidden>
      <div class="banner-text">
        <p class="overline">Остался один шаг</p>
        <p id="codex-update-title" class="banner-title">Новая версия плагина готова</p>
        <p id="codex-update-message" class="banner-message">Подтвердите обновление в Codex, затем начните новый чат.</p>
      </div>
      <button id="finish-update" class="button button-primary" type="button">Открыть Codex</button>
    </div>

    <p id="notice" class="notice" role="status" hidden></p>

    <div class="actions">
      <button id="prepare" class="button button-primary" type="button">Начать установку</button>
      <button id="open-codex" class="button button-primary" type="button" disabled>Продолжить в Codex ${icon("arrow-right")}</button>
      <button id="repair" class="button button-grey" type="button" hidden>Восстановить</button>
    </div>

    <section id="details" class="details" tabindex="0" aria-label="Подробности" hidden></section>
  </section>

  <section class="product-card" aria-labelledby="claude-heading">
    <div class="card-heading">
      <div class="product-tile">${CLAUDE_MARK}</div>
      <div>
        <p class="overline">Claude Desktop · Cowork</p>
        <h2 id="claude-heading">Установка для Claude Desktop</h2>
        <p class="card-lead">Выполните три шага по порядку. Приложение подскажет, что нажимать.</p>
      </div>
    </div>

    <ol class="setup-steps">
      ${step(
        "claude-step-folder",
        1,
        "current",
        "Установите папку со скиллами на диск",
        `<div class="step-status">
          <span id="claude-icon" class="icon status-icon is-loading" aria-hidden="true"></span>
          <div class="status-text">
            <p id="claude-title" class="status-title">Проверяем папку Kovrix…</p>
            <p id="claude-message" class="status-message">Это займёт несколько секунд.</p>
          </div>
        </div>
        <p id="claude-folder" class="folder-row" hidden>${icon("folder")}<span id="claude-folder-path" class="mono"></span></p>
        <div id="claude-actions" class="step-actions">
          <button id="claude-prepare" class="button button-primary button-medium" type="button">Установить папку</button>
          <button id="claude-repair" class="button button-grey button-medium" type="button" hidden>Восстановить папку</button>
        </div>`,
      )}
      ${step(
        "claude-step-connector",
        2,
        "pending",
        "Подключите MCP в Claude Desktop",
        `<p class="step-text">Откройте Settings → Connectors → «Add custom connector», вставьте адрес и войдите в Kovrix по email.</p>
        <div class="copy-row">
          <code id="claude-mcp-url" class="mono mcp-url">${MCP_URL}</code>
          <button id="copy-mcp" class="button button-grey button-medium" type="button">Скопировать адрес</button>
        </div>`,
      )}
      ${step(
        "claude-step-project",
        3,
        "pending",
        "Добавьте папку Kovrix как проект",
        `<p class="step-text">Нажмите кнопку ниже. В Claude подтвердите открытие папки Kovrix в Cowork.</p>
        <div class="step-actions">
          <button id="claude-open" class="button button-outline button-medium" type="button" disabled>Открыть в Claude ${icon("arrow-right")}</button>
        </div>`,
      )}
    </ol>

    <p id="claude-notice" class="notice" role="status" hidden></p>

    <div class="card-footer">
      <button id="claude-remove" class="button button-quiet-danger button-medium" type="button" disabled>Удалить файлы Kovrix</button>
    </div>
    <p class="small-print">Папка Kovrix остаётся на компьютере и нужна для работы — не удаляйте и не переносите её. Приложение меняет только служебные файлы Kovrix, а ваши документы сохраняет. Для Cowork нужен план Claude Pro или выше. Подключение подтверждается внутри Claude Desktop.</p>
  </section>

  <section class="tools" role="group" aria-label="Дополнительные действия">
    ${tool("verify", "shield-check", "Проверить файлы", "Сверить SHA-256")}
    ${tool("update", "refresh-cw", "Проверить обновления", "Версия приложения", "update-caption")}
    ${tool("logs", "file-text", "Открыть журнал", "Без токенов и email")}
    ${tool("remove", "trash", "Удалить файлы", "Codex не изменяется")}
  </section>

  <footer class="footer">
    <p>Приложение не получает данные вашего аккаунта и не меняет настройки Codex или Claude Desktop. <a href="${PRIVACY_URL}" target="_blank" rel="noopener noreferrer">Конфиденциальность</a></p>
  </footer>
</main>`;
