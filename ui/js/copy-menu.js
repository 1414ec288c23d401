// The page's own context menu. The web engine's menu (back, forward, reload, inspect, in the
// engine's language) and its reload keys would re-run the start-up sequence and drop what the
// page is showing, so neither reaches the user. Where there is something to copy (a selection,
// or the MCP address) a menu with the one item "Копировать" opens instead.

const RELOAD_KEYS = [
  (e) => e.key === "F5",
  (e) => (e.ctrlKey || e.metaKey) && !e.altKey && (e.key === "r" || e.key === "R"),
  (e) => e.key === "BrowserRefresh",
];

export function isReloadKey(event) {
  return RELOAD_KEYS.some((matches) => matches(event));
}

// What the menu copies for a right click on `target`: the selected text, else the MCP address
// when the click was on it, else nothing (and no menu).
export function copyableText(selection, target) {
  const selected = selection?.toString() ?? "";
  if (selected.trim() !== "") {
    return selected;
  }
  const address = target?.closest?.("#claude-mcp-url");
  return address ? address.textContent.trim() : "";
}

async function writeClipboard(doc, text) {
  try {
    await doc.defaultView.navigator.clipboard.writeText(text);
  } catch {
    // Without the asynchronous clipboard the engine still copies what is selected.
    doc.execCommand("copy");
  }
}

export function installCopyMenu(doc) {
  const menu = doc.createElement("div");
  menu.className = "copy-menu";
  menu.setAttribute("role", "menu");
  menu.hidden = true;
  const item = doc.createElement("button");
  item.type = "button";
  item.className = "copy-menu-item";
  item.setAttribute("role", "menuitem");
  item.textContent = "Копировать";
  menu.append(item);
  doc.querySelector(".shell").append(menu);

  let text = "";
  let returnTo = null;

  const close = ({ refocus = false } = {}) => {
    if (menu.hidden) {
      return;
    }
    menu.hidden = true;
    if (refocus && returnTo?.isConnected) {
      returnTo.focus({ preventScroll: true });
    }
    returnTo = null;
  };

  const open = (x, y) => {
    menu.hidden = false;
    const view = doc.defaultView;
    const box = menu.getBoundingClientRect();
    // Kept inside the window, as a menu at the edge would be cut off.
    menu.style.left = `${Math.max(0, Math.min(x, view.innerWidth - box.width))}px`;
    menu.style.top = `${Math.max(0, Math.min(y, view.innerHeight - box.height))}px`;
    item.focus({ preventScroll: true });
  };

  doc.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    if (menu.contains(event.target)) {
      return;
    }
    close();
    text = copyableText(doc.getSelection(), event.target);
    if (!text) {
      return;
    }
    returnTo = doc.activeElement;
    // From the keyboard (menu key, Shift+F10) there is no pointer: the menu opens at the
    // element that has the focus.
    if (event.clientX === 0 && event.clientY === 0) {
      const box = event.target.getBoundingClientRect();
      open(box.left, box.bottom);
    } else {
      open(event.clientX, event.clientY);
    }
  });

  item.addEventListener("click", async () => {
    const copied = text;
    close({ refocus: true });
    await writeClipboard(doc, copied);
  });

  menu.addEventListener("keydown", (event) => {
    if (event.key === "Escape" || event.key === "Tab") {
      event.preventDefault();
      close({ refocus: true });
    }
  });

  doc.addEventListener(
    "keydown",
    (event) => {
      if (isReloadKey(event)) {
        event.preventDefault();
      }
    },
    true,
  );
  doc.addEventListener(
    "pointerdown",
    (event) => {
      if (!menu.contains(event.target)) {
        close();
      }
    },
    true,
  );
  const view = doc.defaultView;
  view.addEventListener("blur", () => close());
  view.addEventListener("resize", () => close());
  doc.addEventListener("scroll", () => close(), true);
}
