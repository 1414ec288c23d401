// Names as Windows judges them. A bundle is made for Windows users, so on every platform it may
// hold only names Windows can create, open and delete as written, and no two names Windows
// cannot tell apart; and a rule that keeps a path out of a reserved name (the service folder)
// compares the way the file system does: without regard to case, with a trailing run of dots
// and spaces or a stream suffix dropped, and counting any 8.3 short name as a possible alias.
//
// Names are UTF-8 text; paths are '/'-separated names.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kovrix::bundle {

// One name Windows holds as written: none of < > : " | ? * \ and no control character, not a
// device (CON, PRN, AUX, NUL, COM0-9, LPT0-9 in any case, with any extension), and not ending in
// a dot or a space.
bool is_portable_name(std::string_view name);
// Every name of the path is portable.
bool is_portable_path(std::string_view path);

// Whether Windows may open the entry `reserved` (a lower-case ASCII name) for `name`.
bool may_name_on_windows(std::string_view name, std::string_view reserved);

// The form Windows compares names in: every character of the Basic Multilingual Plane in its
// simple upper case (as NTFS's table has it), everything else as it is; no normalisation.
std::u32string windows_name_key(std::string_view text);

// Paths added one at a time. A path is refused when it, or one of its folders, is spelled
// differently from an earlier path's but names the same entry on Windows (README.md and
// readme.md, Notes/a.md and notes/b.md).
class CaseFoldedPaths {
 public:
  // False, and nothing added, when `path` clashes with an earlier one.
  bool add(std::string_view path);

 private:
  std::map<std::u32string, std::string, std::less<>>
      spellings_;  // key of a prefix -> as first seen
};

}  // namespace kovrix::bundle
