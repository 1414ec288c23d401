// Inline icons, drawn with the current text colour and hidden from assistive technology.
import { ICON_SHAPES } from "../icons/icons.js";

export function iconSvg(name) {
  return (
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    `stroke-linecap="round" stroke-linejoin="round" focusable="false">${ICON_SHAPES[name]}</svg>`
  );
}

export function icon(name, modifier = "") {
  const classes = modifier ? `icon ${modifier}` : "icon";
  return `<span class="${classes}" aria-hidden="true">${iconSvg(name)}</span>`;
}

// Status icon kinds; idle has no drawing, the style sheet puts a small dot there.
export const STATUS_ICONS = Object.freeze({
  idle: "",
  loading: "loader-circle",
  success: "check",
  warning: "triangle-alert",
  error: "triangle-alert",
});
