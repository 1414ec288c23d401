// The start-up sync, asked for by a script of its own as soon as the document has been read:
// it is the slowest step and needs nothing of the markup, the faces or the rest of the script,
// which arrive meanwhile.
import { invoke } from "./bridge.js";
import { COMMANDS } from "./commands.js";

export const syncing = invoke(COMMANDS.syncBundleAfterUpdate, {});
// Its failure is handled where the start-up sequence awaits it.
syncing.catch(() => {});
