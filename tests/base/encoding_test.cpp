#include <gtest/gtest.h>

#include "base/encoding.hpp"

#include <algorithm>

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
  const std::filesystem::path lone(std::wstring(L"C:\\h") + wchar_t(0xD800) + L"/a");
  EXPECT_EQ(path_text(lone), "C:\\h" + replacement + "\\a");
  EXPECT_EQ(path_text(std::filesystem::path(L"C:\\\u0416\U0001F600")),
            "C:\\\xD0\x96\xF0\x9F\x98\x80");
#else
  const std::filesystem::path lone("/home/\xff/a.json");
  EXPECT_EQ(path_text(lone), "/home/" + replacement + "/a.json");
#endif
  EXPECT_FALSE(path_text_is_exact(lone));
  EXPECT_TRUE(path_text_is_exact(path_from_text("Иван/\xF0\x9F\x98\x80")));
}

// Both directions of UTF-16, which Windows names are made of; a unit that is not a whole
// character becomes U+FFFD.
TEST(Utf8Test, Utf16BothWays) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(utf16_from_utf8("a\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u0416\u20AC\U0001F600");
  EXPECT_EQ(utf16_from_utf8("\xCF\xF0x\xED\xA0\x80"), u"\uFFFD\uFFFDx\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8_from_utf16(u"a\u0416\U0001F600"), "a\xD0\x96\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_from_utf16(std::u16string{u'a', char16_t(0xDC00), char16_t(0xD800)}),
            "a" + replacement + replacement);
  for (const std::string text : {"", "plain", "Заметки/черновик.md", "\xF4\x8F\xBF\xBF"})
    EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(text)), text);
}

// UTF-8 text names the same path it was made from, on Windows too, where a path made from a
// std::string would take its bytes one by one as Latin-1. There the text comes back with the
// system's separator, and text that is not UTF-8 makes a path instead of an exception.
TEST(Utf8Test, PathsFromTextKeepEveryCharacter) {
  for (const std::string text : {"Иван/Проекты/тест.json", "a/\xF0\x9F\x98\x80/b", "plain/ascii"}) {
    const auto path = path_from_text(text);
    std::string shown = text;
#ifdef _WIN32
    std::ranges::replace(shown, '/', '\\');
#endif
    EXPECT_EQ(path_text(path), shown);
    EXPECT_EQ(path_text(path.filename()), text.substr(text.rfind('/') + 1));
  }
#ifdef _WIN32
  EXPECT_EQ(path_text(path_from_text("a\xCF\xF0")), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(path_text(std::filesystem::path(L"C:\\Users") / ".kovrix-installer/logs"),
            "C:\\Users\\.kovrix-installer\\logs");
#else
  // POSIX names are bytes: text from disk goes back to the same name.
  EXPECT_EQ(path_from_text("a\xCF\xF0").native(), "a\xCF\xF0");
#endif
}

}  // namespace
}  // namespace kovrix
