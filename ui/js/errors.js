// Turning rejection values into errors the page can show. Imports nothing from the DOM.

// Whether value is shaped as the native side's error object.
export function isInstallerError(value) {
  return value !== null && typeof value === "object" && "code" in value && "message" in value;
}

// The bridge rejects with the native error object, but its own failures (and anything thrown
// by the page) arrive as plain texts or Error objects; all of them become one shape here, the
// only place that shape is made.
export function toInstallerError(value) {
  if (isInstallerError(value)) {
    return {
      code: String(value.code),
      message: String(value.message),
      details: Array.isArray(value.details) ? value.details.map(String) : [],
    };
  }
  return { code: "unknown", message: errorText(value), details: [] };
}

// The text of an error object, or the value itself as text.
export function errorText(value) {
  if (value !== null && typeof value === "object" && "message" in value) {
    return String(value.message);
  }
  return String(value);
}

// One line for a notice: the message, then the details after a space.
export function errorLine(error) {
  const { message, details } = toInstallerError(error);
  return details.length > 0 ? `${message} ${details.join(", ")}` : message;
}

// Installer-update failures are free texts from the updater; they are sorted by the words
// they contain, first match wins, so the order of this table matters.
export const UPDATE_ERROR_KINDS = Object.freeze([
  {
    kind: "offline",
    words: ["network", "offline", "dns", "timed out", "connection"],
    title: "Нет связи с сервером обновлений",
    message:
      "Проверьте интернет-соединение и повторите позже. Подготовленные файлы плагина не изменены.",
  },
  {
    kind: "not_found",
    words: ["404", "not found"],
    title: "Обновление пока не опубликовано",
    message:
      "Сервер обновлений не вернул подписанный релиз. Текущая версия продолжит работать.",
  },
  {
    kind: "not_configured",
    words: ["not configured", "configuration", "pubkey"],
    title: "Обновления отключены в этой сборке",
    message:
      "Development-сборка не содержит production public key. Установленный plugin bundle не изменён.",
  },
  {
    kind: "invalid_signature",
    words: ["signature", "minisign", "public key"],
    title: "Подпись обновления не прошла проверку",
    message:
      "Обновление не установлено. Не скачивайте его из другого источника; сообщите об ошибке поддержке Kovrix.",
  },
]);

export function classifyUpdateError(error) {
  const text = errorText(error);
  const lower = text.toLowerCase();
  for (const entry of UPDATE_ERROR_KINDS) {
    if (entry.words.some((word) => lower.includes(word))) {
      return { kind: entry.kind, title: entry.title, message: entry.message };
    }
  }
  return {
    kind: "unknown",
    title: "Не удалось проверить обновления",
    message: `Текущая версия и plugin bundle сохранены. Техническая причина: ${text}`,
  };
}

// What a failed installer-update check shows, or null when it stays silent: a check in the
// background reports only the kinds that may mean tampering or an unforeseen fault.
export function appCheckFailureNotice(error, userAsked) {
  const { kind, title, message } = classifyUpdateError(error);
  if (!userAsked && kind !== "invalid_signature" && kind !== "unknown") {
    return null;
  }
  return { text: `${title}. ${message}`, kind: kind === "not_found" ? "warning" : "error" };
}

// Signature and manifest faults of the content feed are reported even for background checks.
export const SEVERE_CONTENT_CODES = Object.freeze([
  "content_signature_mismatch",
  "invalid_content_signature",
  "invalid_content_manifest",
  "invalid_content_public_key",
]);

export function contentCheckFailureNotice(error, userAsked) {
  const { code, message } = toInstallerError(error);
  const severe = SEVERE_CONTENT_CODES.includes(code);
  if (!userAsked && !severe) {
    return null;
  }
  return {
    text: `Проверка обновления плагина не выполнена. ${message} Установленная версия продолжит работать.`,
    kind: severe ? "error" : "warning",
  };
}
