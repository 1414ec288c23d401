// Every native command the page calls, named once. COMMANDS follows the app's registration order
// (app/registry.cpp); UPDATER_COMMANDS are the ones the shell adds beside them for the
// installer's own updater (shell/updater_bridge.cpp), in its order.
export const COMMANDS = Object.freeze({
  getStatus: "get_status",
  preparePlugin: "prepare_plugin",
  checkPluginContentUpdate: "check_plugin_content_update",
  retryPluginContentUpdate: "retry_plugin_content_update",
  installPluginContentUpdate: "install_plugin_content_update",
  syncBundleAfterUpdate: "sync_bundle_after_update",
  removePreparedFiles: "remove_prepared_files",
  openInCodex: "open_in_codex",
  getClaudeStatus: "get_claude_status",
  prepareClaudeFolder: "prepare_claude_folder",
  openInClaude: "open_in_claude",
  removeClaudeFolder: "remove_claude_folder",
  openLogs: "open_logs",
});

export const UPDATER_COMMANDS = Object.freeze({
  processRestart: "process_restart",
  updaterCheck: "updater_check",
  updaterDownloadAndInstall: "updater_download_and_install",
});
