/*
 * Cuts and joins paths as text; apart from join, the functions return views into their argument,
 * which must outlive them.
 */
#include "fs/relative_path.hpp"

#include <algorithm>

namespace kovrix::fs {

// A trailing slash counts: "a/b/" gives "a/b", so ensure_parent trims it first.
std::string_view parent(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

std::string_view leaf(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::string join(std::string_view folder, std::string_view rel) {
  std::string joined(folder);
  // No slash after an empty folder, which would make the result absolute.
  if (!joined.empty()) joined += '/';
  joined += rel;
  return joined;
}

std::vector<std::string_view> ancestors(std::string_view rel) {
  std::vector<std::string_view> folders;
  for (auto slash = rel.find('/'); slash != std::string_view::npos;
       slash = rel.find('/', slash + 1))
    folders.push_back(rel.substr(0, slash));
  return folders;
}

std::vector<std::string_view> components(std::string_view rel) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // With "a/" the last round starts at the end, finds an empty part and drops it. ".." is kept for
  // the path check to refuse.
  while (start <= rel.size()) {
    const std::size_t end = std::min(rel.find('/', start), rel.size());
    const std::string_view part = rel.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace kovrix::fs
