import assert from "node:assert/strict";
import { test } from "node:test";

import { noticeView } from "../../ui/js/notice-view.js";

const answer = (kind) => ({ text: `${kind} text`, kind });

test("a notice of several answers keeps their order and takes the colour of the gravest", () => {
  const cases = [
    [["success"], "success"],
    [["warning"], "warning"],
    [["success", "warning"], "warning"],
    [["warning", "success"], "warning"],
    [["success", "error"], "error"],
    [["error", "warning"], "error"],
  ];
  for (const [kinds, expected] of cases) {
    const answers = kinds.map(answer);
    assert.deepEqual(noticeView(answers), { kind: expected, parts: answers }, kinds.join());
  }
});
