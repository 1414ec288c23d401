/*
 * Opens URIs and folders through direct GIO calls. A folder is first turned into a URI and then
 * takes the same path as open_uri, and a failure at either step leaves as the message text of its
 * GError.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>

namespace kovrix::platform {
namespace {

// Takes ownership of `error`, copying the text before the free; null gives an empty text.
std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "";
  g_clear_error(&error);
  return text;
}

}  // namespace

OpenResult open_uri(std::string_view uri) {
  std::string text(uri);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error))
    return std::unexpected(take_message(error));
  return {};
}

OpenResult open_folder(const std::filesystem::path& folder) {
  GError* error = nullptr;
  // Percent-encodes every byte that needs it, including names that are not UTF-8.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri == nullptr) return std::unexpected(take_message(error));
  OpenResult result = open_uri(uri);
  g_free(uri);
  return result;
}

}  // namespace kovrix::platform
