// The one failure value of every command and operation, and Result<T>.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kovrix {

struct InstallerError {
  std::string code;
  std::string message;
  std::vector<std::string> details;

  bool operator==(const InstallerError&) const = default;
};

template <class T>
using Result = std::expected<T, InstallerError>;

// An error with a fixed code and message; details start empty.
inline std::unexpected<InstallerError> fail(std::string code, std::string message) {
  return std::unexpected(InstallerError{std::move(code), std::move(message), {}});
}

inline InstallerError make_error(std::string code, std::string message) {
  return InstallerError{std::move(code), std::move(message), {}};
}

// "io_error": a failed file-system call, with the system's error text.
InstallerError io_error(std::string_view system_text);
// "invalid_json": a document that does not parse or does not have the expected shape.
InstallerError invalid_json(std::string_view reader_text);

// {code, message, details}: the form every front end reports an error in (base/json.hpp's Json).
nlohmann::ordered_json to_json(const InstallerError& error);

}  // namespace kovrix
