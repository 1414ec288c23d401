// The page's one way to the native side: invoke(name, args) answers a Promise of the command's
// payload. A failed command rejects with its error object {code, message, details}; anything
// else the native side rejects with (a refused call, a facility's own failure) arrives as the
// plain text it was sent as.
import { isInstallerError, toInstallerError } from "./errors.js";

const handler = () => window.webkit?.messageHandlers?.kovrix;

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

export async function invoke(name, args = {}) {
  const bridge = handler();
  if (!bridge) {
    throw "the native bridge is not available";
  }
  try {
    return await bridge.postMessage({ name, args });
  } catch (reason) {
    throw rejectionValue(reason);
  }
}
