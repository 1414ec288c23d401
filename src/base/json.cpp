#include "base/json.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "base/encoding.hpp"

namespace kovrix {
namespace {

// Far deeper than any record of ours; keeps hostile documents from exhausting the stack in the
// recursive writers and walkers that may later see them.
constexpr std::size_t kMaxDepth = 512;

std::string key_name(std::string_view key) {
  return "'" + std::string(key) + "'";
}

// Receives the reader's events and builds the document bottom-up: a finished container is moved
// into its parent, so nothing points into a parent that is still growing. A key goes straight to
// the end of its object: the ordered map's own insert compares it with every earlier key, which
// makes an object of n keys cost n^2. Each open object keeps an ordered set of its keys instead,
// because the reader keeps the last of repeated keys silently and we refuse them. Not a hash
// set: the standard string hash has no seed, and keys built to collide in it would make every
// insert walk one bucket of all earlier keys.
class DocumentBuilder {
 public:
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
  bool string(std::string& value) { return add(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& key) {
    Open& object = open_.back();
    if (!object.keys.insert(key).second) return refuse("duplicate key " + key_name(key));
    object.key = std::move(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The reader quotes the offending bytes, which may be invalid UTF-8 themselves.
    return refuse(utf8_lossy(e.what()));
  }

  Result<Json> take_document() && {
    if (refusal_) return std::unexpected(invalid_json(*refusal_));
    return std::move(document_);
  }

 private:
  struct Open {
    Json value;
    std::string key;
    std::set<std::string, std::less<>> keys;
  };

  bool add(Json value) {
    if (open_.empty()) {
      document_ = std::move(value);
    } else if (Open& parent = open_.back(); parent.value.is_array()) {
      parent.value.get_ref<Json::array_t&>().push_back(std::move(value));
    } else {
      parent.value.get_ref<Json::object_t&>().Json::object_t::Container::emplace_back(
          std::move(parent.key), std::move(value));
    }
    return true;
  }

  bool open(Json container) {
    if (open_.size() >= kMaxDepth) return refuse("nesting too deep");
    open_.push_back(Open{std::move(container), {}, {}});
    return true;
  }

  bool close() {
    Json value = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(value));
  }

  bool refuse(std::string text) {
    refusal_ = std::move(text);
    return false;
  }

  std::vector<Open> open_;
  Json document_;
  std::optional<std::string> refusal_;
};

// The reader takes a NUL byte for the end of its input, so a document followed by a NUL and
// anything at all would pass. On a successful parse the first NUL can only follow the document
// (inside it a NUL is a syntax error), and it is refused in the reader's own words.
std::string nul_after_document(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const auto line = std::ranges::count(before, '\n') + 1;
  const auto last_break = before.rfind('\n');
  const auto column = offset - (last_break == std::string_view::npos ? 0 : last_break + 1) + 1;
  return "[json.exception.parse_error.101] parse error at line " + std::to_string(line) +
         ", column " + std::to_string(column) +
         ": syntax error while parsing value - invalid literal; last read: '<U+0000>'; expected "
         "end of input";
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  DocumentBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder))
    return std::move(builder).take_document();
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(invalid_json(nul_after_document(text, nul)));
  return std::move(builder).take_document();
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
