/*
 * Pins the exact message text, the split between system text and prefix, and the compact JSON form
 * of installer errors.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/json.hpp"

namespace kovrix {
namespace {

TEST(ErrorTest, SharedConversionsPutTheTextAfterTheFixedPrefix) {
  EXPECT_EQ(io_error("No such file or directory"),
            (InstallerError{"io_error", "Ошибка работы с файлами: No such file or directory", {}}));
  EXPECT_EQ(invalid_json("syntax error").message, "Некорректный JSON: syntax error");
  EXPECT_TRUE(invalid_json("x").details.empty());
  // The system's text comes back out of an io_error only; other messages stay whole.
  EXPECT_EQ(system_text(io_error("Permission denied", "/a")), "Permission denied");
  // The file-error prefix stands inside a message with another code; searching the text without
  // looking at the code would wrongly return just "x".
  EXPECT_EQ(system_text(invalid_json("Ошибка работы с файлами: x")),
            "Некорректный JSON: Ошибка работы с файлами: x");
}

TEST(ErrorTest, JsonFormKeepsEmptyDetailsAndListsThemInOrder) {
  InstallerError error = io_error("No such file");
  // Comparing the whole string fixes the member order too, and shows an empty list written as []
  // instead of being left out.
  EXPECT_EQ(
      to_compact_json(to_json(error)),
      R"({"code":"io_error","message":"Ошибка работы с файлами: No such file","details":[]})");
  // "b.md" before "a.md" shows that nothing sorts the details.
  error.details = {"b.md", "a.md"};
  EXPECT_EQ(to_compact_json(to_json(error)),
            R"({"code":"io_error","message":"Ошибка работы с файлами: No such file",)"
            R"("details":["b.md","a.md"]})");
}

}  // namespace
}  // namespace kovrix
