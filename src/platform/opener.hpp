// Hands a URI or a folder to the desktop: the default application registered for the URI's
// scheme, or the file manager for a folder. Both go through GIO, which reads the same
// association database as xdg-open.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kovrix::platform {

// On failure, the system's message text: GIO's own (the dynamic loader's when GIO cannot be
// loaded: the first open loads it), or on Windows the text Windows gives for the shell's answer.
using OpenResult = std::expected<void, std::string>;

// Launches the default handler of the URI's scheme; returns once it has been started.
OpenResult open_uri(std::string_view uri);
// Opens an absolute folder path (as a file:// URI) in the default file manager.
OpenResult open_folder(const std::filesystem::path& folder);

}  // namespace kovrix::platform
