#include "base/error.hpp"

namespace kovrix {

InstallerError io_error(std::string_view system_text) {
  return make_error("io_error", "Ошибка работы с файлами: " + std::string(system_text));
}

InstallerError invalid_json(std::string_view reader_text) {
  return make_error("invalid_json", "Некорректный JSON: " + std::string(reader_text));
}

}  // namespace kovrix
