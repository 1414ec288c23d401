// Where the keyboard focus goes when a busy span ends. The busy rule disables the button that
// started an action, and an action may hide it, and the engine then drops the focus to the
// page's body: a keyboard user would have to tab from the top again. The focus returns to the
// control that started the action when it can take it, else to the nearest action after it in
// its card (or before it, when it was the last), else to the nearest one in the page.

// The groups of actions the page is made of; a control outside them counts as one on its own.
const GROUPS = ".product-card, .tools, .update-panel";

function usable(element) {
  return (
    element.isConnected &&
    !element.disabled &&
    !element.closest("[hidden]") &&
    element.getClientRects().length > 0
  );
}

function actionsIn(root) {
  return [...root.querySelectorAll("button, a[href]")].filter(usable);
}

// The usable action nearest to `starter` in document order: after it first, then before it.
function nearest(actions, starter) {
  const after = actions.find(
    (action) => starter.compareDocumentPosition(action) & Node.DOCUMENT_POSITION_FOLLOWING,
  );
  return after ?? actions.filter((action) => action !== starter).pop() ?? null;
}

export function focusTarget(starter) {
  if (usable(starter)) {
    return starter;
  }
  const group = starter.closest(GROUPS);
  return (
    (group && nearest(actionsIn(group), starter)) ??
    nearest(actionsIn(starter.ownerDocument), starter)
  );
}

// A span that began while a control had the focus; ends with the focus back on an action
// unless the user has put it somewhere usable in the meantime.
export function holdFocus(doc) {
  const starter = doc.activeElement;
  if (!starter || starter === doc.body || !starter.matches("button, a[href]")) {
    return () => {};
  }
  return () => {
    const now = doc.activeElement;
    if (now && now !== doc.body && now !== starter && usable(now)) {
      return;
    }
    // Where the page scrolled to (a notice brought into view) stays in view.
    focusTarget(starter)?.focus({ preventScroll: true });
  };
}

// A renderer of busy: notes the focused control as a span begins and, once every other part
// of the page has been redrawn for its end, puts the focus back.
export function focusFollower(doc) {
  let release = null;
  return ({ busy }) => {
    if (busy) {
      release ??= holdFocus(doc);
    } else if (release) {
      queueMicrotask(release);
      release = null;
    }
  };
}
