// The card actions of both targets against a scripted native side: what each sends, in which
// card it answers, and what it reads afterwards. The real window runs the same actions against
// the real commands in tests/ui-e2e; here the native side can refuse or hold an answer at will.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { targetActions } from "../../ui/js/actions.js";
import { el } from "../../ui/js/dom.js";
import { setBusy, setClaudeStatus, setCodexStatus, state } from "../../ui/js/state.js";

const sent = [];
const asked = [];
let answers = {};
let reply = true;

globalThis.window = {
  webkit: {
    messageHandlers: {
      kovrix: {
        async postMessage({ name, args }) {
          sent.push([name, args]);
          if (!answers[name]) {
            throw `unknown command ${name}`;
          }
          return answers[name](args);
        },
      },
    },
  },
  confirm(question) {
    asked.push(question);
    return reply;
  },
  matchMedia: () => ({ matches: true }),
  innerHeight: 800,
};

const element = () => ({
  hidden: true,
  className: "",
  textContent: "",
  getBoundingClientRect: () => ({ top: 0, bottom: 0 }),
  scrollIntoView() {},
});
const NOTICES = ["notice", "claude-notice"];
const HANDOFF = [
  "codex-update-panel",
  "codex-update-title",
  "codex-update-message",
  "finish-update",
];

const status = (fields) => ({
  phase: "installed_bundle",
  canOpenCodex: true,
  needsRepair: false,
  updateRequired: false,
  downgradeDetected: false,
  embeddedPluginVersion: "2.4.0",
  ...fields,
});

// The two targets as the page sees them: the status each card keeps, the commands and the notice.
const TARGETS = [
  {
    name: "codex",
    notice: "notice",
    other: "claude-notice",
    setStatus: setCodexStatus,
    stored: () => state.codexStatus,
    wrap: (inner) => inner,
    commands: { status: "get_status", prepare: "prepare_plugin", remove: "remove_prepared_files" },
  },
  {
    name: "claude",
    notice: "claude-notice",
    other: "notice",
    setStatus: setClaudeStatus,
    stored: () => state.claudeStatus,
    wrap: (inner) => ({ status: inner, folderPath: "/home/u/Kovrix", mcpUrl: "https://mcp" }),
    commands: {
      status: "get_claude_status",
      prepare: "prepare_claude_folder",
      remove: "remove_claude_folder",
    },
  },
];

function clear() {
  sent.length = 0;
  asked.length = 0;
  for (const id of [...NOTICES, ...HANDOFF]) {
    el[id] = element();
  }
}

beforeEach(() => {
  clear();
  answers = {};
  reply = true;
});

const shown = (id) => (el[id].hidden ? null : { text: el[id].textContent, kind: el[id].className });

test("a declined downgrade sends nothing and says so in its own card; a yes allows it", async () => {
  for (const target of TARGETS) {
    clear();
    target.setStatus(target.wrap(status({ downgradeDetected: true })));
    reply = false;
    await targetActions(target.name).prepare();
    assert.equal(asked.length, 1, target.name);
    // Neither the command nor a refresh of the status is sent.
    assert.deepEqual(sent, [], target.name);
    assert.deepEqual(shown(target.notice), {
      text: "Понижение версии отменено.",
      kind: "notice notice-error",
    });
    assert.equal(shown(target.other), null, target.name);
    assert.equal(state.busy, false);

    reply = true;
    sent.length = 0;
    await targetActions(target.name).prepare();
    assert.deepEqual(sent[0], [
      target.commands.prepare,
      { allowModified: false, allowDowngrade: true },
    ]);
  }
});

test("repair and remove ask first; a no sends nothing and shows nothing", async () => {
  const cases = [
    ["repair", "prepare", { allowModified: true, allowDowngrade: false }],
    ["remove", "remove", {}],
  ];
  for (const target of TARGETS) {
    target.setStatus(target.wrap(status({})));
    for (const [action, command, args] of cases) {
      for (const yes of [false, true]) {
        clear();
        reply = yes;
        await targetActions(target.name)[action]();
        assert.equal(asked.length, 1, `${target.name} ${action}`);
        assert.deepEqual(
          sent.slice(0, 1),
          yes ? [[target.commands[command], args]] : [],
          `${target.name} ${action} ${yes}`,
        );
        if (!yes) {
          assert.equal(shown(target.notice), null, `${target.name} ${action}`);
        }
      }
    }
  }
});

test("a failed action shows the error line in its card and reads the target's status afresh", async () => {
  for (const target of TARGETS) {
    target.setStatus(target.wrap(status({})));
    const fresh = target.wrap(
      status({ phase: "modified_files", canOpenCodex: false, needsRepair: true }),
    );
    answers = {
      [target.commands.prepare]: () => {
        throw JSON.stringify({
          code: "modified_files_confirmation_required",
          message: "Изменены файлы:",
          details: ["a.md", "b/c.json"],
        });
      },
      [target.commands.status]: () => fresh,
    };
    await targetActions(target.name).prepare();
    assert.deepEqual(sent.map(([name]) => name), [target.commands.prepare, target.commands.status]);
    assert.deepEqual(shown(target.notice), {
      text: "Изменены файлы: a.md, b/c.json",
      kind: "notice notice-error",
    });
    assert.equal(shown(target.other), null, target.name);
    assert.deepEqual(target.stored(), fresh);
    clear();
  }

  // A refresh that fails too leaves the card's last status.
  const before = state.codexStatus;
  answers = {};
  await targetActions("codex").prepare();
  assert.equal(state.codexStatus, before);
  assert.equal(shown("notice").text, "unknown command prepare_plugin");
});

test("a success after a required update tells each card's own news, judged by the status before", async () => {
  const after = status({ updateRequired: false });

  setCodexStatus(status({ updateRequired: true }));
  answers = {
    prepare_plugin: () => ({
      status: after,
      message: "Файлы плагина обновлены.",
      backupDirectory: "backups/1",
      preservedFiles: [],
    }),
  };
  await targetActions("codex").prepare();
  assert.equal(state.codexStatus, after);
  assert.deepEqual(shown("notice"), {
    text: "Файлы плагина обновлены. Резервная копия: backups/1.",
    kind: "notice notice-success",
  });
  assert.equal(el["codex-update-panel"].hidden, false);
  assert.equal(el["codex-update-title"].textContent, "Плагин 2.4.0 готов к обновлению");

  setClaudeStatus(TARGETS[1].wrap(status({ updateRequired: true })));
  answers = {
    prepare_claude_folder: () => ({ message: "не показывается", backupDirectory: null }),
    get_claude_status: () => TARGETS[1].wrap(after),
  };
  sent.length = 0;
  await targetActions("claude").prepare();
  assert.deepEqual(sent.map(([name]) => name), ["prepare_claude_folder", "get_claude_status"]);
  assert.deepEqual(shown("claude-notice"), {
    text: "Папка Kovrix обновлена до официальной версии. Ваши документы не изменялись.",
    kind: "notice notice-success",
  });
});

test("while one card's action runs, no action of either card starts", async () => {
  setCodexStatus(status({}));
  setClaudeStatus(TARGETS[1].wrap(status({})));
  let finish;
  answers = {
    prepare_plugin: () => new Promise((resolve) => (finish = resolve)),
  };
  const running = targetActions("codex").prepare();
  assert.equal(state.busy, true);
  for (const target of TARGETS) {
    const actions = targetActions(target.name);
    await Promise.all([actions.prepare(), actions.repair(), actions.remove(), actions.open()]);
  }
  assert.deepEqual(asked, []);
  assert.deepEqual(sent.map(([name]) => name), ["prepare_plugin"]);
  finish({ status: status({}), message: "Готово.", backupDirectory: null, preservedFiles: [] });
  await running;
  assert.equal(state.busy, false);
  setBusy(false);
});
