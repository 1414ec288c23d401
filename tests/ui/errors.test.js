import assert from "node:assert/strict";
import { test } from "node:test";

import {
  appCheckFailureNotice,
  classifyUpdateError,
  contentCheckFailureNotice,
  errorLine,
  toInstallerError,
} from "../../ui/js/errors.js";

test("toInstallerError keeps a native error and turns anything else into code unknown", () => {
  const cases = [
    [
      { code: "unsafe_path", message: "Небезопасный путь", details: ["a/b", 7] },
      { code: "unsafe_path", message: "Небезопасный путь", details: ["a/b", "7"] },
    ],
    [
      { code: 42, message: "x", details: "not a list" },
      { code: "42", message: "x", details: [] },
    ],
    [{ code: "io_error", message: "m" }, { code: "io_error", message: "m", details: [] }],
    ["bridge: unknown command", { code: "unknown", message: "bridge: unknown command", details: [] }],
    [new TypeError("boom"), { code: "unknown", message: "boom", details: [] }],
    [{ message: "no code" }, { code: "unknown", message: "no code", details: [] }],
    [{ code: "only_code" }, { code: "unknown", message: "[object Object]", details: [] }],
    [null, { code: "unknown", message: "null", details: [] }],
    [undefined, { code: "unknown", message: "undefined", details: [] }],
  ];
  for (const [input, expected] of cases) {
    assert.deepEqual(toInstallerError(input), expected, `input ${String(input)}`);
  }
});

test("the error line adds details after a space, joined with commas", () => {
  assert.equal(
    errorLine({ code: "c", message: "Изменены файлы:", details: ["a.md", "b/c.json"] }),
    "Изменены файлы: a.md, b/c.json",
  );
  assert.equal(errorLine({ code: "c", message: "Без деталей.", details: [] }), "Без деталей.");
  assert.equal(errorLine("plain text"), "plain text");
});

test("update errors are classified by the first row of the table that matches", () => {
  const cases = [
    ["error sending request: Connection refused", "offline"],
    ["CONNECTION reset", "offline"],
    ["dns error: failed to lookup address", "offline"],
    ["operation timed out", "offline"],
    ["network unreachable 404", "offline"],
    ["server answered 404", "not_found"],
    ["release Not Found", "not_found"],
    ["updater is not configured: missing public key", "not_configured"],
    ["invalid configuration", "not_configured"],
    ["pubkey missing", "not_configured"],
    ["the signature does not match", "invalid_signature"],
    ["minisign: bad key", "invalid_signature"],
    ["wrong public key", "invalid_signature"],
    ["disk full", "unknown"],
  ];
  for (const [text, kind] of cases) {
    assert.equal(classifyUpdateError(text).kind, kind, text);
    assert.equal(classifyUpdateError(new Error(text)).kind, kind, `Error(${text})`);
  }
});

test("each update error kind has its fixed title and message; unknown quotes the text", () => {
  assert.deepEqual(classifyUpdateError("timed out"), {
    kind: "offline",
    title: "Нет связи с сервером обновлений",
    message:
      "Проверьте интернет-соединение и повторите позже. Подготовленные файлы плагина не изменены.",
  });
  assert.deepEqual(classifyUpdateError({ message: "Disk Full" }), {
    kind: "unknown",
    title: "Не удалось проверить обновления",
    message: "Текущая версия и plugin bundle сохранены. Техническая причина: Disk Full",
  });
});

test("a background installer check reports only signature faults and unknown errors", () => {
  assert.equal(appCheckFailureNotice("connection refused", false), null);
  assert.equal(appCheckFailureNotice("404", false), null);
  assert.equal(appCheckFailureNotice("not configured", false), null);
  assert.deepEqual(appCheckFailureNotice("bad signature", false), {
    text:
      "Подпись обновления не прошла проверку. Обновление не установлено. Не скачивайте его из другого источника; сообщите об ошибке поддержке Kovrix.",
    kind: "error",
  });
  assert.equal(appCheckFailureNotice("weird", false).kind, "error");
  // Asked by the user: every kind is shown; only not_found is a warning.
  assert.equal(appCheckFailureNotice("404", true).kind, "warning");
  assert.equal(appCheckFailureNotice("offline", true).kind, "error");
  assert.equal(
    appCheckFailureNotice("not configured", true).text,
    "Обновления отключены в этой сборке. Development-сборка не содержит production public key. Установленный plugin bundle не изменён.",
  );
});

test("a content check failure is silent in the background unless it is a signature fault", () => {
  const network = { code: "content_network_error", message: "Нет сети.", details: [] };
  const signature = { code: "content_signature_mismatch", message: "Подпись не совпала.", details: [] };
  assert.equal(contentCheckFailureNotice(network, false), null);
  assert.deepEqual(contentCheckFailureNotice(network, true), {
    text: "Проверка обновления плагина не выполнена. Нет сети. Установленная версия продолжит работать.",
    kind: "warning",
  });
  for (const code of [
    "content_signature_mismatch",
    "invalid_content_signature",
    "invalid_content_manifest",
    "invalid_content_public_key",
  ]) {
    for (const asked of [false, true]) {
      assert.equal(contentCheckFailureNotice({ ...signature, code }, asked).kind, "error", code);
    }
  }
  assert.equal(contentCheckFailureNotice("bridge failure", false), null);
});
