#include <gtest/gtest.h>

#include "base/encoding.hpp"

namespace kovrix {
namespace {

TEST(Base64Test, RoundTripsTheRfcVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64Test, RefusesEveryNonCanonicalText) {
  for (const char* text : {
           "Zg",        // padding missing
           "Zg=",       // padding short
           "Zm8",       // padding missing
           "Zh==",      // non-zero spare bits (one byte)
           "Zm9=",      // non-zero spare bits (two bytes)
           "Zg==Zg==",  // padding inside
           "Z===",      // too much padding
           "====",      // padding only
           "Zm9v\n",    // line end
           " Zm9v",     // leading space
           "Zm 9v",     // inner space
           "Zm9-",      // URL-safe alphabet
           "Zm9_",      // URL-safe alphabet
           "Zm9vY",     // wrong length
           "Zm=v",      // padding before data
       }) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

TEST(HexTest, WritesLowerCaseAndChecksExactLength) {
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_TRUE(is_lower_hex("0123456789abcdef", 16));
  EXPECT_FALSE(is_lower_hex("0123456789ABCDEF", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdeg", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcde", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdef0", 16));
  EXPECT_TRUE(is_lower_hex("", 0));
}

TEST(Utf8Test, ValidatesAndReplacesEachMaximalSubpart) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string lossy;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"Привет €𝄞", "Привет €𝄞"},
      {"a\xff"
       "b",
       "a" + replacement + "b"},
      {"\xC0\xAF", replacement + replacement},                    // overlong
      {"\xE0\x80\xAF", replacement + replacement + replacement},  // overlong, 3 bytes
      {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // > U+10FFFF
      {"\xE2\x82", replacement},  // truncated at the end
      {"\xE2\x82"
       "x",
       replacement + "x"},            // truncated before ASCII
      {"\xF0\x9D\x84", replacement},  // truncated four-byte form
      {"\x80", replacement},          // lone continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
#ifdef _WIN32
  // Windows names are UTF-16: what cannot be written as UTF-8 there is an unpaired surrogate.
  EXPECT_EQ(path_text(std::filesystem::path(std::wstring(L"C:\\h") + wchar_t(0xD800) + L"/a")),
            "C:\\h" + replacement + "/a");
  EXPECT_EQ(path_text(std::filesystem::path(L"C:\\\u0416\U0001F600")),
            "C:\\\xD0\x96\xF0\x9F\x98\x80");
#else
  EXPECT_EQ(path_text(std::filesystem::path("/home/\xff/a.json")),
            "/home/" + replacement + "/a.json");
#endif
}

// UTF-8 text names the same path it was made from, on Windows too, where a path made from a
// std::string would take its bytes one by one as Latin-1.
TEST(Utf8Test, PathsFromTextKeepEveryCharacter) {
  for (const std::string text : {"Иван/Проекты/тест.json", "a/\xF0\x9F\x98\x80/b", "plain/ascii"}) {
    const auto path = path_from_text(text);
    EXPECT_EQ(path_text(path), text);
    EXPECT_EQ(path_text(path.filename()), text.substr(text.rfind('/') + 1));
  }
}

}  // namespace
}  // namespace kovrix
