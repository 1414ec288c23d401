#include "base/json.hpp"

#include <vector>

#include "base/encoding.hpp"

namespace kovrix {
namespace {

// Far deeper than any record of ours; keeps hostile documents from exhausting the stack in the
// recursive writers and walkers that may later see them.
constexpr int kMaxDepth = 512;

// Thrown from the parser callback to stop at the first offending token.
struct Refusal {
  std::string text;
};

std::string key_name(std::string_view key) {
  return "'" + std::string(key) + "'";
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // nlohmann keeps the last of repeated keys silently, so every open object tracks its keys.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  auto callback = [&open_objects](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        if (depth >= kMaxDepth) throw Refusal{"nesting too deep"};
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::array_start:
        if (depth >= kMaxDepth) throw Refusal{"nesting too deep"};
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!open_objects.back().insert(key).second)
          throw Refusal{"duplicate key " + key_name(key)};
        break;
      }
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text, callback);
  } catch (const Refusal& refusal) {
    return std::unexpected(invalid_json(refusal.text));
  } catch (const Json::exception& e) {
    // The reader quotes the offending bytes, which may be invalid UTF-8 themselves.
    return std::unexpected(invalid_json(utf8_lossy(e.what())));
  }
}

// Invalid UTF-8 becomes U+FFFD instead of an exception: the writers never fail.
std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<JsonObject> JsonObject::from(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_json("expected an object"));
  return JsonObject(&value);
}

bool JsonObject::has(std::string_view key) const {
  return value_->contains(key);
}

Result<const Json*> JsonObject::take(std::string_view key) {
  seen_.emplace(key);
  auto it = value_->find(key);
  if (it == value_->end()) return std::unexpected(invalid_json("missing key " + key_name(key)));
  return &*it;
}

namespace {

InstallerError wrong_type(std::string_view key, std::string_view expected) {
  return invalid_json("key " + key_name(key) + " must be " + std::string(expected));
}

// Only non-negative integers written without fraction or exponent qualify; nlohmann's get<>
// would wrap or truncate silently.
Result<std::uint64_t> unsigned_value(const Json& value, std::string_view key, std::uint64_t max,
                                     std::string_view expected) {
  if (!value.is_number_unsigned()) return std::unexpected(wrong_type(key, expected));
  auto number = value.get<std::uint64_t>();
  if (number > max) return std::unexpected(invalid_json("key " + key_name(key) + " out of range"));
  return number;
}

}  // namespace

Result<std::string> JsonObject::text(std::string_view key) {
  auto value = take(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(wrong_type(key, "a string"));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> JsonObject::optional_text(std::string_view key) {
  seen_.emplace(key);
  auto it = value_->find(key);
  if (it == value_->end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(wrong_type(key, "a string or null"));
  return it->get<std::string>();
}

Result<std::uint32_t> JsonObject::u32(std::string_view key) {
  auto value = take(key);
  if (!value) return std::unexpected(value.error());
  auto number = unsigned_value(**value, key, UINT32_MAX, "an unsigned 32-bit integer");
  if (!number) return std::unexpected(number.error());
  return static_cast<std::uint32_t>(*number);
}

Result<std::uint64_t> JsonObject::u64(std::string_view key) {
  auto value = take(key);
  if (!value) return std::unexpected(value.error());
  return unsigned_value(**value, key, UINT64_MAX, "an unsigned 64-bit integer");
}

Result<bool> JsonObject::boolean(std::string_view key) {
  auto value = take(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(wrong_type(key, "a boolean"));
  return (*value)->get<bool>();
}

Result<const Json*> JsonObject::array(std::string_view key) {
  auto value = take(key);
  if (value && !(*value)->is_array()) return std::unexpected(wrong_type(key, "an array"));
  return value;
}

Result<const Json*> JsonObject::object(std::string_view key) {
  auto value = take(key);
  if (value && !(*value)->is_object()) return std::unexpected(wrong_type(key, "an object"));
  return value;
}

Result<const Json*> JsonObject::value(std::string_view key) {
  return take(key);
}

Result<void> JsonObject::finish() const {
  for (const auto& [key, _] : value_->items()) {
    if (!seen_.contains(key)) return std::unexpected(invalid_json("unknown key " + key_name(key)));
  }
  return {};
}

}  // namespace kovrix
