/*
 * Exercises the JSON layer from text to typed values and back: parse_json() gives a tree or an
 * invalid_json error, JsonObject reads the keys of such a tree with type checks, and the two
 * writers turn a tree into text. Reading through JsonObject keeps state, because finish() refuses
 * keys that no getter has asked for. Document order matters throughout: it decides both the
 * written text and which unread key an error names.
 */
#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "base/json.hpp"

namespace kovrix {
namespace {

// Checks the code on the way to the message, so a test that looks only at the text still proves
// the kind of error. It uses EXPECT because gtest's ASSERT macros need a function that returns
// void.
std::string error_text(const InstallerError& error) {
  EXPECT_EQ(error.code, "invalid_json");
  return error.message;
}

TEST(ParseJsonTest, RefusesRepeatedKeysAtAnyDepthButNotAcrossObjects) {
  // In the last text the inner "a" is allowed, and the refused key is the second "a" of the outer
  // object. The keys seen in an object must therefore still be known after a nested object has
  // closed.
  for (const char* text : {R"({"a":1,"a":2})", R"({"x":{"b":1,"c":2,"b":1}})",
                           R"([{"k":1},{"k":2,"k":3}])", R"({"a":{"a":1},"a":2})"}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(error_text(parsed.error()).find("duplicate key"), std::string::npos) << text;
  }
  auto nested = parse_json(R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})");
  ASSERT_TRUE(nested);
  EXPECT_EQ((*nested)["b"][1]["a"], 2);
}

TEST(ParseJsonTest, KeepsTheReadersTextForSyntaxErrors) {
  for (const char* text : {"", "{", R"({"a":1,})", R"({"a":1} x)", "{'a':1}", "[1,2]]", "\"\xff\"",
                           "{\"a\":1} // c"}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(error_text(parsed.error()).find("parse error"), std::string::npos) << text;
    // The message may quote the input, and one input holds the byte 0xFF, which is never valid
    // UTF-8. The message must be valid text all the same.
    EXPECT_TRUE(is_valid_utf8(parsed.error().message)) << text;
  }
}

TEST(ParseJsonTest, RefusesNestingDeeperThanAnyRecordNeeds) {
  // Only the two sides are fixed: 100 levels are accepted and 100000 are refused with an ordinary
  // error. The exact limit may move between them.
  EXPECT_TRUE(parse_json(std::string(100, '[') + std::string(100, ']')));
  auto deep = parse_json(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().code, "invalid_json");
}

TEST(ParseJsonTest, OnlyWhitespaceMayFollowTheDocument) {
  using namespace std::string_literals;
  for (const auto& text : {"{} \n\t\r "s, "[1]\n"s, "7"s}) EXPECT_TRUE(parse_json(text)) << text;

  struct Case {
    std::string text;
    const char* position;
  };
  const Case cases[] = {
      {"{\"installed\":true}\0garbage"s, "line 1, column 19"},
      {"{}\0"s, "line 1, column 3"},
      {"1\0"s, "line 1, column 2"},
      {"{\n  \"a\": 1\n}\n  \0{}"s, "line 4, column 3"},
      {"\"x\"\0\0"s, "line 1, column 4"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    ASSERT_FALSE(parsed) << c.position;
    const std::string message = error_text(parsed.error());
    EXPECT_TRUE(message.starts_with("Некорректный JSON: ")) << message;
    EXPECT_NE(message.find(std::string("parse error at ") + c.position), std::string::npos)
        << message;
  }
  // Inside the document a NUL was always a syntax error.
  for (const auto& text : {"{\"a\0\":1}"s, "[\0]"s, "tr\0ue"s, "\0{}"s}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(error_text(parsed.error()).find("parse error"), std::string::npos);
  }
}

// The builder of the parsed document is ours; the reader's own tree is the reference.
TEST(ParseJsonTest, BuildsTheSameTreeAsTheReaderInDocumentOrder) {
  for (const char* text : {
           "null",
           "true",
           "-12",
           "18446744073709551615",
           "-9223372036854775808",
           "2.5e-3",
           R"("a\"\u00e9\ud83d\ude00")",
           "[]",
           "{}",
           "[[],{},[[1]],{\"a\":[]}]",
           R"({"z":1,"a":{"y":[1,{"q":null,"b":false}],"c":"d"},"m":[{}],"e":-0.5})",
           R"({"b":{"x":1},"a":{"x":2},"c":[{"x":3},{"x":4}]})",
       }) {
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed) << text;
    const Json reference = Json::parse(text);
    EXPECT_EQ(*parsed, reference) << text;
    // The written text shows the key order directly: "z" has to stay ahead of "a" in the object
    // that starts with it.
    EXPECT_EQ(to_compact_json(*parsed), to_compact_json(reference)) << text;
    // Same kind of number, not only an equal one.
    EXPECT_EQ(parsed->type(), reference.type()) << text;
  }
}

TEST(ParseJsonTest, WideObjectsKeepKeyOrderAndStillRefuseARepeatedKey) {
  // The keys run down from k20000 to k1, so document order differs from alphabetical order. The
  // inner object repeats k1, which is allowed because it is a separate object.
  constexpr int kKeys = 20000;
  std::string text = "{";
  for (int i = kKeys; i > 0; --i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"inner\":{\"k1\":0}}";
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(to_compact_json(*parsed), text);
  EXPECT_EQ(parsed->begin().key(), "k20000");
  auto object = JsonObject::from(*parsed);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->u32("k777"), 777u);

  // Goes in just before the closing brace, so the first key comes back as the last one with 20000
  // other keys between them.
  text.insert(text.size() - 1, ",\"k20000\":1");
  auto repeated = parse_json(text);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(error_text(repeated.error()), "Некорректный JSON: duplicate key 'k20000'");
}

TEST(JsonWriterTest, CompactAndPrettyKeepInsertionOrderAndUtf8) {
  Json value = Json::object();
  value["zeta"] = nullptr;
  value["alpha"] = "Привет";
  value["list"] = Json::array();
  value["size"] = std::uint64_t{5000000000};
  // A braced list whose items are all pairs starting with a string becomes an object, so this is
  // {"b":true} and not an array.
  value["inner"] = Json{{"b", true}};
  EXPECT_EQ(to_compact_json(value),
            R"({"zeta":null,"alpha":"Привет","list":[],"size":5000000000,"inner":{"b":true}})");
  EXPECT_EQ(to_pretty_json(value),
            "{\n  \"zeta\": null,\n  \"alpha\": \"Привет\",\n  \"list\": [],\n"
            "  \"size\": 5000000000,\n  \"inner\": {\n    \"b\": true\n  }\n}");
}

TEST(JsonWriterTest, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  Json value = {{"path",
                 "/home/a\xff"
                 "b"}};
  EXPECT_EQ(to_compact_json(value),
            "{\"path\":\"/home/a\xEF\xBF\xBD"
            "b\"}");
}

// For texts that must parse: callers dereference the result at once. A failure is recorded with
// the text that caused it.
Result<Json> parsed(const char* text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value) << text;
  return value;
}

TEST(JsonObjectTest, ReadsEveryKindAndRefusesUnreadKeys) {
  auto doc = parsed(
      R"({"s":"x","n":4294967295,"big":18446744073709551615,"b":false,"a":[1],"o":{},
          "v":null,"opt":null})");
  auto object = JsonObject::from(*doc);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->text("s"), "x");
  EXPECT_EQ(object->u32("n"), 4294967295u);
  EXPECT_EQ(object->u64("big"), 18446744073709551615u);
  EXPECT_EQ(object->boolean("b"), false);
  // Two dereferences: the first opens the Result, the second follows the handle to the array
  // inside it.
  EXPECT_EQ((*object->array("a"))->size(), 1u);
  EXPECT_TRUE((*object->object("o"))->empty());
  EXPECT_TRUE((*object->value("v"))->is_null());
  // A null value and an absent key both read as nullopt, but only the null one is a key that
  // finish() would otherwise report as unread.
  EXPECT_EQ(object->optional_text("opt").value(), std::nullopt);
  EXPECT_EQ(object->optional_text("absent").value(), std::nullopt);
  EXPECT_EQ(object->optional_text("s").value(), "x");
  EXPECT_TRUE(object->finish());

  // A second reader of the same document starts with nothing read. Once "s" has been read, "n" is
  // the first unread key in document order, and that is the one the error names.
  auto partial = JsonObject::from(*doc);
  ASSERT_TRUE(partial);
  ASSERT_TRUE(partial->text("s"));
  auto unknown = partial->finish();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(error_text(unknown.error()), "Некорректный JSON: unknown key 'n'");
}

TEST(JsonObjectTest, RefusesMissingKeysWrongTypesAndNonObjects) {
  auto doc = parsed(R"({"s":1,"b":"true","a":{},"o":[],"t":null})");
  auto object = JsonObject::from(*doc);
  ASSERT_TRUE(object);
  EXPECT_EQ(error_text(object->text("path").error()), "Некорректный JSON: missing key 'path'");
  EXPECT_FALSE(object->text("s"));
  EXPECT_FALSE(object->boolean("b"));
  EXPECT_FALSE(object->array("a"));
  EXPECT_FALSE(object->object("o"));
  EXPECT_FALSE(object->text("t"));
  // Optional covers an absent key or a null, not a wrong type: "s" holds the number 1 and is still
  // refused.
  EXPECT_FALSE(object->optional_text("s"));
  EXPECT_FALSE(object->u32("t"));
  // has() tells whether the key is there, whatever its value, so a null counts as present.
  EXPECT_TRUE(object->has("t"));
  EXPECT_FALSE(object->has("path"));
  for (const char* text : {"[]", "1", "\"x\"", "null"}) {
    EXPECT_FALSE(JsonObject::from(*parsed(text))) << text;
  }
}

TEST(JsonObjectTest, UnsignedGettersRefuseEverythingButInRangeWholeNumbers) {
  struct Case {
    const char* number;
    bool u32_ok;
    bool u64_ok;
  };
  // How the number is written decides, not only its value: 1.0, 1e3 and -0 are refused although
  // they equal whole numbers. The upper limits are 4294967295 for u32() and 18446744073709551615
  // for u64(), and each is tried together with the number one above it.
  const Case cases[] = {
      {"0", true, true},
      {"4294967295", true, true},
      {"4294967296", false, true},
      {"18446744073709551615", false, true},
      {"18446744073709551616", false, false},  // read as a double
      {"-1", false, false},
      {"-0", false, false},
      {"1.0", false, false},
      {"1.5", false, false},
      {"1e3", false, false},
      {"\"7\"", false, false},
      {"true", false, false},
  };
  for (const auto& c : cases) {
    auto doc = parsed((std::string(R"({"n":)") + c.number + "}").c_str());
    auto object = JsonObject::from(*doc);
    ASSERT_TRUE(object);
    auto small = object->u32("n");
    auto large = object->u64("n");
    EXPECT_EQ(small.has_value(), c.u32_ok) << c.number;
    EXPECT_EQ(large.has_value(), c.u64_ok) << c.number;
    if (!small) {
      // The refusal has to name the key, so that a bad field can be found in a larger document.
      EXPECT_NE(error_text(small.error()).find("'n'"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kovrix
