// The page's one way to the native side: invoke(name, args) answers a Promise of the command's
// payload. A failed command rejects with its error object {code, message, details}; anything
// else the native side rejects with (a refused call, a facility's own failure) arrives as the
// plain text it was sent as.
//
// Two engines carry the calls. WebKitGTK gives a message handler whose postMessage answers a
// Promise. WebView2 gives window.chrome.webview, whose messages are one-way: each call carries
// an id, the answer comes back as a message {id, ok} or {id, error}, and the native side's own
// events arrive as {event, detail} and are dispatched on the window as DOM events, as WebKitGTK's
// side dispatches them itself.
import { isInstallerError, toInstallerError } from "./errors.js";

// Through globalThis: the page's pure modules also load without a window (the unit tests).
const webkitHandler = () => globalThis.window?.webkit?.messageHandlers?.kovrix;
const webview = () => globalThis.window?.chrome?.webview;

// The native side can reject only with text, so an error object travels as its JSON.
function rejectionValue(reason) {
  const text = typeof reason === "string" ? reason : reason?.message ?? String(reason);
  try {
    const value = JSON.parse(text);
    if (isInstallerError(value)) {
      return toInstallerError(value);
    }
  } catch {
    // Not JSON: a plain text.
  }
  return text;
}

let nextId = 1;
const waiting = new Map();
let listening = false;

function listen(channel) {
  if (listening) {
    return;
  }
  listening = true;
  channel.addEventListener("message", (message) => {
    const data = message.data;
    if (data === null || typeof data !== "object") {
      return;
    }
    if (typeof data.event === "string") {
      window.dispatchEvent(new CustomEvent(data.event, { detail: data.detail }));
      return;
    }
    const call = waiting.get(data.id);
    if (!call) {
      return;
    }
    waiting.delete(data.id);
    if ("ok" in data) {
      call.resolve(data.ok);
    } else {
      call.reject(data.error);
    }
  });
}

function postWebMessage(channel, name, args) {
  listen(channel);
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    channel.postMessage({ id, name, args });
  });
}

export async function invoke(name, args = {}) {
  const handler = webkitHandler();
  const channel = handler ? null : webview();
  if (!handler && !channel) {
    throw "the native bridge is not available";
  }
  try {
    return handler ? await handler.postMessage({ name, args }) : await postWebMessage(channel, name, args);
  } catch (reason) {
    throw rejectionValue(reason);
  }
}

// The native side's events start before the first call on WebView2 too.
if (!webkitHandler() && webview()) {
  listen(webview());
}
