// The brand mark and the Claude product mark, drawn inline (the Codex mark is an image file).

export const BRAND_MARK =
  '<svg class="brand-mark" width="37" height="34" viewBox="0 0 37 34" role="img" aria-label="Kovrix">' +
  '<path d="M4 3h7v11.5L22.5 3H32L19.5 15.5 33 31h-9.5L14 19.8 11 22.6V31H4Z" fill="#c5f270"/>' +
  "</svg>";

export const CLAUDE_MARK =
  '<svg class="product-mark" width="24" height="24" viewBox="0 0 24 24" aria-hidden="true" focusable="false">' +
  '<rect x="1" y="1" width="22" height="22" rx="7" fill="#e9774e"/>' +
  '<path d="M12 4C12.8 9 15 11.2 20 12 15 12.8 12.8 15 12 20 11.2 15 9 12.8 4 12 9 11.2 11.2 9 12 4Z" fill="#ffffff"/>' +
  "</svg>";
