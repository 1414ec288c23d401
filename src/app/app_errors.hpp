// The failures the command layer makes itself, one row each: finding the folders every command
// derives, then handing over to Codex, Claude and the log folder. Every other failure of a
// command is the unchanged error of the layer that raised it.
#pragma once

#include "base/error.hpp"

namespace kovrix::app {

// The folders, each followed by the system's text.
inline constexpr ErrorRow kAppDataUnavailable{"app_data_unavailable",
                                              "Не удалось определить каталог данных приложения: "};
inline constexpr ErrorRow kHomeUnavailable{"home_dir_unavailable",
                                           "Не удалось определить домашнюю папку: "};

// The hand-off. The URI rows are followed by the parser's text, the handler and log rows by the
// system's.
inline constexpr ErrorRow kPluginNotReady{"plugin_not_ready",
                                          "Сначала подготовьте и проверьте файлы плагина."};
inline constexpr ErrorRow kMarketplacePathNotAbsolute{
    "marketplace_path_not_absolute", "Codex deep link требует абсолютный путь к marketplace.json."};
inline constexpr ErrorRow kInvalidCodexUri{"invalid_codex_uri", "Не удалось собрать Codex URI: "};
inline constexpr ErrorRow kCodexHandlerUnavailable{"codex_handler_unavailable",
                                                   "Codex не найден или не открыл ссылку: "};
inline constexpr ErrorRow kClaudeFolderNotReady{"claude_folder_not_ready",
                                                "Сначала создайте и проверьте папку Kovrix."};
inline constexpr ErrorRow kClaudeFolderNotAbsolute{
    "claude_folder_not_absolute", "Claude deep link требует абсолютный путь к папке Kovrix."};
inline constexpr ErrorRow kInvalidClaudeUri{"invalid_claude_uri",
                                            "Не удалось собрать Claude URI: "};
inline constexpr ErrorRow kClaudeHandlerUnavailable{
    "claude_handler_unavailable", "Claude Desktop не найден или не открыл ссылку: "};
inline constexpr ErrorRow kLogsOpenFailed{"logs_open_failed",
                                          "Не удалось открыть каталог журнала: "};

}  // namespace kovrix::app
