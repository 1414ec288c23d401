// The Windows tests' side of the native helper (native/native_helper.cpp): one control request
// to the helper ctest started on the build machine. A failed request throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovrix::test::native {

// `method` on `target` ("/servers/1/reply?path=%2Fx"), with `body`; returns the answer's body.
std::string call(const std::string& method, const std::string& target, std::string_view body = {});
// `text` escaped for a query value.
std::string escaped(std::string_view text);
// The answer's lines: the first `count` lines, then the rest as one last element.
std::vector<std::string> lines(const std::string& answer, std::size_t count);
// Every line of an answer whose lines each end with "\n".
std::vector<std::string> each_line(const std::string& answer);

}  // namespace kovrix::test::native
