// '/'-separated relative paths, as manifests, journals and every Root member take them. Pure
// text: nothing here checks a path (safe_paths.hpp does) or touches the disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovrix::fs {

// The folder `rel` stands in: "a/b/c" -> "a/b"; empty at the top ("c").
std::string_view parent(std::string_view rel);
// The last component: "a/b/c" -> "c".
std::string_view leaf(std::string_view rel);
// `rel` below `folder`; `rel` itself when `folder` is empty (the top).
std::string join(std::string_view folder, std::string_view rel);
// The folders on the way to `rel`, outermost first, as the text has them: "a/b/c" -> {"a",
// "a/b"}.
std::vector<std::string_view> ancestors(std::string_view rel);
// The components, without empty or "." ones: "a//./b/" -> {"a", "b"}.
std::vector<std::string_view> components(std::string_view rel);

}  // namespace kovrix::fs
