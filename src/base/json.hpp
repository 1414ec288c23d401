// Strict JSON for our own records: duplicate keys, unknown keys, missing keys, wrong types and
// out-of-range numbers are refused as "invalid_json" with the reader's text.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace kovrix {

using Json = nlohmann::ordered_json;

// Parses a whole document in time linear in its size, keeping every object's keys in document
// order. Syntax errors, anything but whitespace after the document (a NUL byte too), nesting
// deeper than 512 and a repeated key in any object are invalid_json.
Result<Json> parse_json(std::string_view text);

// Payloads and log lines: no spaces, no line breaks, keys in insertion order.
std::string to_compact_json(const Json& value);
// State manifests and journals: two-space indentation, no trailing line feed.
std::string to_pretty_json(const Json& value);

// Reads one JSON object field by field. Every getter requires its key (except the optional_*
// ones) and the right type; finish() refuses any key no getter asked for. Errors are
// invalid_json with a text naming the key.
class JsonObject {
 public:
  static Result<JsonObject> from(const Json& value);

  Result<std::string> text(std::string_view key);
  // Absent key or null value: nullopt.
  Result<std::optional<std::string>> optional_text(std::string_view key);
  // Unsigned integers only: negative, fractional, string and out-of-range values are refused.
  Result<std::uint32_t> u32(std::string_view key);
  Result<std::uint64_t> u64(std::string_view key);
  Result<bool> boolean(std::string_view key);
  Result<const Json*> array(std::string_view key);
  Result<const Json*> object(std::string_view key);
  // Any value, present.
  Result<const Json*> value(std::string_view key);
  bool has(std::string_view key) const;

  Result<void> finish() const;

 private:
  explicit JsonObject(const Json* value) : value_(value) {}
  Result<const Json*> take(std::string_view key);

  const Json* value_;
  std::set<std::string, std::less<>> seen_;
};

}  // namespace kovrix
