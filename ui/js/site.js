// Addresses of the maker's site that the page shows before any status arrives.
export const MAKER_ORIGIN = "https://kovrix.app";
export const MCP_URL = `${MAKER_ORIGIN}/mcp/v3`;
export const PRIVACY_URL = `${MAKER_ORIGIN}/privacy`;
