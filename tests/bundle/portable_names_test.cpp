// Names as Windows judges them, the same on every platform.
#include "bundle/portable_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovrix::bundle {
namespace {

TEST(PortableNamesTest, NamesWindowsHoldAsWritten) {
  for (const char* name : {"a.md", "my file.md", "Заметки.md", "x~", "CONFIG.md", "console",
                           "nul-notes.md", "com10", "LPT", "COMA", ".gitignore", "a.b.c"})
    EXPECT_TRUE(is_portable_name(name)) << name;
  const std::vector<std::string> refused = {
      "", "a<b", "a>b", "a:b", "a\"b", "a|b", "a?b", "a*b", "a\\b", "a\tb", "a\x7F", "a\x01",
      std::string("a\0b", 3),
      // Devices, in any case and with any extension.
      "CON", "con", "CoN.txt", "PRN.md", "aux", "NUL.tar.gz", "aux .md", "COM1", "com9.log", "COM0",
      "lpt5", "LPT\xC2\xB9", "com\xC2\xB3.txt",
      // Windows drops a trailing dot or space.
      "a.", "a ", "notes. ", "..."};
  for (const auto& name : refused) EXPECT_FALSE(is_portable_name(name)) << name;

  EXPECT_TRUE(is_portable_path("references/Инструкция.md"));
  EXPECT_FALSE(is_portable_path("con/SKILL.md"));
  EXPECT_FALSE(is_portable_path("references/Con.md/x"));
  EXPECT_FALSE(is_portable_path("notes./a.md"));
  EXPECT_FALSE(is_portable_path("a//b"));
}

TEST(PortableNamesTest, CaseFoldsAsNtfsDoes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"README.md", "readme.md", true},
      {"Привет.md", "ПРИВЕТ.MD", true},
      {"ёлка", "Ёлка", true},
      {"Ωμέγα", "ΩΜΈΓΑ", true},
      {"ſ", "S", true},                                 // long s has S as its simple upper case
      {"ǆ", "Ǆ", true},                                 // a title-case triple folds to one
      {"\xEF\xBD\x81", "\xEF\xBC\xA1", true},           // fullwidth a and A
      {"ß", "SS", false},                               // no simple upper case: NTFS keeps it
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},  // outside the BMP NTFS folds nothing
      {"a\xFF", "A\xFF", true},                         // a stray byte stays as it is
      {"e\xCC\x81", "\xC3\xA9", false},                 // no normalisation
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows_name_key(c.a) == windows_name_key(c.b), c.same) << c.a << " " << c.b;
}

TEST(PortableNamesTest, WhatWindowsOpensForTheServiceFolder) {
  for (const char* name :
       {".kovrix-installer", ".KOVRIX-INSTALLER", ".Kovrix-installer", ".Kovrix-Installer",
        ".kovrix-installer.", ".kovrix-installer  ", ".kovrix-installer. .",
        ".kovrix-installer:stream", ".kovrix-installer::$INDEX_ALLOCATION",
        // Short names, whichever long name they were made for.
        "KOVRIX~1", "kovrix~2", "KO12AB~1", "KOVRIX~1.", "X~12.ABC", "~1"})
    EXPECT_TRUE(may_name_on_windows(name, ".kovrix-installer")) << name;
  for (const char* name : {".kovrix-installer-old", "kovrix-installer", ".kovrix_installer",
                           "notes~", "a~b", "LONGNAME~1", "A~1.ABCD", "A~1.B.C", ""})
    EXPECT_FALSE(may_name_on_windows(name, ".kovrix-installer")) << name;
}

TEST(PortableNamesTest, PathsWindowsCannotTellApart) {
  struct Case {
    std::vector<const char*> paths;
    std::vector<bool> added;
  };
  const Case cases[] = {
      {{"CLAUDE.md", "claude.md"}, {true, false}},
      {{"Notes/a.md", "notes/b.md"}, {true, false}},
      {{"notes/a.md", "notes/b.md", "notes/A.md"}, {true, true, false}},
      {{"Заметки/a.md", "заметки/b.md"}, {true, false}},
      {{"a/b/c.md", "a/B"}, {true, false}},
      // A refused path leaves nothing behind: a/Y.md would clash with A/y.md alone.
      {{"a/x.md", "A/y.md", "a/Y.md"}, {true, false, true}},
      // The same spelling twice is no clash (duplicates are the list's business), nor are names
      // that only look alike.
      {{"a/b.md", "a/b.md", "a-b.md", "ab.md"}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    CaseFoldedPaths paths;
    for (std::size_t i = 0; i < c.paths.size(); ++i)
      EXPECT_EQ(paths.add(c.paths[i]), c.added[i]) << c.paths[i];
  }
}

}  // namespace
}  // namespace kovrix::bundle
