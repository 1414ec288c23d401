// What the one notice of a card shows for one or more answers. Pure: no DOM.

const SEVERITY = Object.freeze({ success: 0, warning: 1, error: 2 });

// answers: [{ text, kind }], in the order they are to be read. The notice takes the colour of
// the gravest answer, so an error is never dressed as a success by an answer beside it.
export function noticeView(answers) {
  const kind = answers.reduce(
    (worst, answer) => (SEVERITY[answer.kind] > SEVERITY[worst] ? answer.kind : worst),
    "success",
  );
  return { kind, parts: answers };
}
