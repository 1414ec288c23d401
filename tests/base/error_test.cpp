#include <gtest/gtest.h>

#include "base/error.hpp"

namespace kovrix {
namespace {

TEST(ErrorTest, SharedConversionsPutTheTextAfterTheFixedPrefix) {
  EXPECT_EQ(io_error("No such file or directory"),
            (InstallerError{"io_error", "Ошибка работы с файлами: No such file or directory", {}}));
  EXPECT_EQ(invalid_json("syntax error").message, "Некорректный JSON: syntax error");
  EXPECT_TRUE(invalid_json("x").details.empty());
}

}  // namespace
}  // namespace kovrix
