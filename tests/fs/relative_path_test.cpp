/*
 * Checks the text-only path helpers by exact value, with no disk involved. parent and leaf cut one
 * string at its last slash, and join puts the two halves back together.
 */
#include "fs/relative_path.hpp"

#include <gtest/gtest.h>

namespace kovrix::fs {
namespace {

using Views = std::vector<std::string_view>;

TEST(RelativePathTest, ParentAndLeafSplitAtTheLastSlash) {
  struct Case {
    std::string_view rel, parent, leaf;
  };
  for (const Case& c : {Case{"a/b/c.md", "a/b", "c.md"}, Case{"c.md", "", "c.md"},
                        Case{".kovrix-installer/x", ".kovrix-installer", "x"},
                        Case{"a/b/", "a/b", ""}, Case{"", "", ""}}) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(parent(c.rel), c.parent);
    EXPECT_EQ(leaf(c.rel), c.leaf);
  }
}

TEST(RelativePathTest, JoinLeavesAPathAtTheTopAsItIs) {
  EXPECT_EQ(join("a/b", "c.md"), "a/b/c.md");
  EXPECT_EQ(join("", "c.md"), "c.md");
  EXPECT_EQ(join(parent("a/b/c.md"), leaf("a/b/c.md")), "a/b/c.md");
  EXPECT_EQ(join(parent("c.md"), leaf("c.md")), "c.md");
}

TEST(RelativePathTest, AncestorsAreTheTextUpToEachSlash) {
  EXPECT_EQ(ancestors("a/b/c"), (Views{"a", "a/b"}));
  // The slashes sit at positions 1 and 2, so the prefixes are "a" and "a/": the text is cut as
  // written and doubled slashes are not merged.
  EXPECT_EQ(ancestors("a//b"), (Views{"a", "a/"}));
  EXPECT_EQ(ancestors("c"), Views{});
}

TEST(RelativePathTest, ComponentsDropEmptyAndDotOnes) {
  EXPECT_EQ(components("a//./b/"), (Views{"a", "b"}));
  // ".hidden" and "..b" merely begin with dots, so they stay, while the lone "." goes.
  EXPECT_EQ(components("./a/.hidden/..b"), (Views{"a", ".hidden", "..b"}));
  EXPECT_EQ(components(".."), Views{".."});
  EXPECT_EQ(components(""), Views{});
  EXPECT_EQ(components("/./"), Views{});
}

}  // namespace
}  // namespace kovrix::fs
