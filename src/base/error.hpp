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

// An error with a fixed code and message; details start empty. A message that names a path or
// a name ends with it: `subject` is appended to the fixed text.
inline InstallerError make_error(std::string_view code, std::string_view message,
                                 std::string_view subject = {}) {
  std::string text(message);
  text += subject;
  return InstallerError{std::string(code), std::move(text), {}};
}

inline std::unexpected<InstallerError> fail(std::string_view code, std::string_view message,
                                            std::string_view subject = {}) {
  return std::unexpected(make_error(code, message, subject));
}

// One row of a module's error table: a code with its fixed message. Each module keeps its rows
// in one place, in the order of its failure table, and makes every error it returns from them,
// so that no code or message is spelled anywhere else.
struct ErrorRow {
  std::string_view code;
  std::string_view message;

  // The error, `subject` (a path or a name) appended to the message.
  InstallerError operator()(std::string_view subject = {}) const {
    return make_error(code, message, subject);
  }
  std::unexpected<InstallerError> fail(std::string_view subject = {}) const {
    return std::unexpected((*this)(subject));
  }
  // Whether `error` has this row's code (rows may share a code with other messages).
  bool is(const InstallerError& error) const { return error.code == code; }
};

// "io_error": a failed file-system call, with the system's error text; the path it concerns,
// when there is one, is the only detail.
InstallerError io_error(std::string_view system_text);
InstallerError io_error(std::string_view system_text, std::string path_text);
// The system's own text of an "io_error" (its message without the words put before it), for a
// message that quotes it; any other error's message as it is.
std::string_view system_text(const InstallerError& error);
// "invalid_json": a document that does not parse or does not have the expected shape.
InstallerError invalid_json(std::string_view reader_text);

// {code, message, details}: the form every front end reports an error in (base/json.hpp's Json).
nlohmann::ordered_json to_json(const InstallerError& error);

}  // namespace kovrix
