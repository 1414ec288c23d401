/*
 * Builds io_error and invalid_json values and writes an error as JSON. An io_error message is a
 * fixed prefix plus the system's words, and system_text() cuts that same prefix off again.
 */
#include "base/error.hpp"

#include "base/json.hpp"

namespace kovrix {

namespace {
constexpr std::string_view kIoErrorCode = "io_error";
constexpr std::string_view kIoErrorPrefix = "Ошибка работы с файлами: ";
}  // namespace

InstallerError io_error(std::string_view system_text) {
  return make_error(kIoErrorCode, kIoErrorPrefix, system_text);
}

// The result is a view into error.message, so the error must outlive it.
std::string_view system_text(const InstallerError& error) {
  std::string_view message = error.message;
  // The prefix is tested too, because another error may share the code with a different message.
  if (error.code == kIoErrorCode && message.starts_with(kIoErrorPrefix))
    message.remove_prefix(kIoErrorPrefix.size());
  return message;
}

InstallerError io_error(std::string_view system_text, std::string path_text) {
  InstallerError error = io_error(system_text);
  error.details.push_back(std::move(path_text));
  return error;
}

InstallerError invalid_json(std::string_view reader_text) {
  return make_error("invalid_json", "Некорректный JSON: " + std::string(reader_text));
}

Json to_json(const InstallerError& error) {
  Json json = Json::object();
  json["code"] = error.code;
  json["message"] = error.message;
  json["details"] = error.details;  // [] when empty
  return json;
}

}  // namespace kovrix
