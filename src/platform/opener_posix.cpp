#include "platform/opener.hpp"

// Declarations only: GIO (with GLib and the libraries under them) is loaded by the first open,
// so that a command that opens nothing never loads it.
#include <gio/gio.h>

#include "platform/module.hpp"

namespace kovrix::platform {
namespace {

constexpr const char* kGioLibrary = "libgio-2.0.so.0";

struct Gio {
  decltype(&g_app_info_launch_default_for_uri) launch_default_for_uri = nullptr;
  decltype(&g_filename_to_uri) filename_to_uri = nullptr;
  decltype(&g_free) free = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

template <class Function>
std::expected<void, std::string> bind(Function& slot, const char* name) {
  auto function = load_function(kGioLibrary, name);
  if (!function) return std::unexpected(std::move(function.error()));
  slot = reinterpret_cast<Function>(*function);
  return {};
}

// Loaded once per process; a failure to load is the answer of every open.
const std::expected<Gio, std::string>& gio() {
  static const std::expected<Gio, std::string> loaded = []() -> std::expected<Gio, std::string> {
    Gio gio;
    for (auto bound : {bind(gio.launch_default_for_uri, "g_app_info_launch_default_for_uri"),
                       bind(gio.filename_to_uri, "g_filename_to_uri"), bind(gio.free, "g_free"),
                       bind(gio.error_free, "g_error_free")}) {
      if (!bound) return std::unexpected(std::move(bound.error()));
    }
    return gio;
  }();
  return loaded;
}

std::string take_message(const Gio& gio, GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr) gio.error_free(error);
  return text;
}

}  // namespace

OpenResult open_uri(std::string_view uri) {
  const auto& loaded = gio();
  if (!loaded) return std::unexpected(loaded.error());
  std::string text(uri);
  GError* error = nullptr;
  if (!loaded->launch_default_for_uri(text.c_str(), nullptr, &error))
    return std::unexpected(take_message(*loaded, error));
  return {};
}

OpenResult open_folder(const std::filesystem::path& folder) {
  const auto& loaded = gio();
  if (!loaded) return std::unexpected(loaded.error());
  GError* error = nullptr;
  // Percent-encodes every byte that needs it, including names that are not UTF-8.
  gchar* uri = loaded->filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri == nullptr) return std::unexpected(take_message(*loaded, error));
  OpenResult result = open_uri(uri);
  loaded->free(uri);
  return result;
}

}  // namespace kovrix::platform
