// The page's module-level state and the elements it works on, shared by the other modules.

export const state = {
  codexStatus: null,
  claudeStatus: null,
  pendingAppUpdate: null,
  busy: false,
  contentCheck: null,
  lastAppCheckAt: null,
  lastContentCheckAt: null,
};

// Filled once at load from lookUpElements.
export const el = {};
