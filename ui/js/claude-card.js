// Rendering of the Claude card: the folder step, the three step states and its buttons.
import { el } from "./dom.js";
import { iconSvg } from "./icon.js";
import { setStatusIcon } from "./page.js";
import { claudeView } from "./status-view.js";

const STEP_IDS = ["claude-step-folder", "claude-step-connector", "claude-step-project"];

function setStepState(step, number, stepState) {
  step.dataset.state = stepState;
  // The step to take now, for those who cannot see its frame.
  if (stepState === "current") {
    step.setAttribute("aria-current", "step");
  } else {
    step.removeAttribute("aria-current");
  }
  const badge = step.querySelector(".step-number");
  if (stepState === "done") {
    badge.innerHTML = iconSvg("check");
  } else {
    badge.textContent = String(number);
  }
}

// Drawn from claudeStatus.
export function renderClaudeCard({ claudeStatus: claude }) {
  el["claude-mcp-url"].textContent = claude.mcpUrl;
  el["claude-folder-path"].textContent = claude.folderPath;
  el["claude-folder"].hidden = false;

  const view = claudeView(claude);
  el["claude-title"].textContent = view.title;
  el["claude-message"].textContent = view.message;
  setStatusIcon(el["claude-icon"], view.icon);

  STEP_IDS.forEach((id, index) => setStepState(el[id], index + 1, view.steps[index]));

  el["claude-prepare"].textContent = view.prepareLabel;
  el["claude-prepare"].hidden = view.prepareHidden;
  el["claude-repair"].hidden = view.repairHidden;
  el["claude-actions"].hidden = view.actionsHidden;
}

export function showClaudeFailure(message) {
  el["claude-title"].textContent = "Не удалось проверить папку Kovrix";
  el["claude-message"].textContent = message;
  setStatusIcon(el["claude-icon"], "error");
}
