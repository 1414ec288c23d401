// The end-to-end tests' handle on the bridge: the same module the page imports.
import { invoke } from "../js/bridge.js";

window.probe = { invoke };
document.documentElement.dataset.probeReady = "yes";
