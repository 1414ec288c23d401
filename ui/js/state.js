// The page's state. Renderers read it and never write it: every change goes through one of the
// setters below, which stores the new value and then re-renders each part of the page that was
// registered as depending on it.

const values = {
  codexStatus: null,
  claudeStatus: null,
  pendingAppUpdate: null,
  busy: false,
  contentCheck: null,
  lastAppCheckAt: null,
  lastContentCheckAt: null,
};

// A direct write would change the page without redrawing it, so it throws instead.
export const state = new Proxy(values, {
  set(_, key) {
    throw new TypeError(`state.${String(key)} changes only through its setter`);
  },
  deleteProperty(_, key) {
    throw new TypeError(`state.${String(key)} changes only through its setter`);
  },
});

const dependents = [];
let rendering = false;

// render(state) runs after every change of one of keys, in the order of registration. A
// misspelt key would leave a part of the page never redrawn, so it is refused here.
export function dependOn(keys, render) {
  for (const key of keys) {
    if (!(key in values)) {
      throw new Error(`No page state named ${key}`);
    }
  }
  dependents.push({ keys, render });
}

function change(update) {
  // A render that changed state would redraw the page halfway through drawing it.
  if (rendering) {
    throw new Error("A render changed the page state");
  }
  Object.assign(values, update);
  const changed = Object.keys(update);
  rendering = true;
  try {
    for (const { keys, render } of dependents) {
      if (keys.some((key) => changed.includes(key))) {
        render(state);
      }
    }
  } finally {
    rendering = false;
  }
}

export const setCodexStatus = (status) => change({ codexStatus: status });
export const setClaudeStatus = (claude) => change({ claudeStatus: claude });
export const setPendingAppUpdate = (update) => change({ pendingAppUpdate: update });
export const setBusy = (busy) => change({ busy });
export const setContentCheck = (check) => change({ contentCheck: check });
export const setAppCheckStarted = (at) => change({ lastAppCheckAt: at });
export const setContentCheckStarted = (at) => change({ lastContentCheckAt: at });
