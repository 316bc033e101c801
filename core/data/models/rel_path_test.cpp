/*
 * Pins down the path rules with small in-memory examples, mostly tables of input and expected
 * result run in a loop. The cases sit on the borders of each rule: the root, look-alike prefixes,
 * repeated paths, and text that is not in normal form.
 */
#include "core/data/models/rel_path.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hollvane::models {
namespace {

const std::string kComposedE = "\xC3\xA9";     // é as one code point
// Joined to other text with + because in a literal such as "\xFFe" the hex escape would take the
// 'e' as one more digit.
const std::string kDecomposedE = "e\xCC\x81";  // e + combining acute accent

TEST(RelPathTest, NormalizeTurnsBackslashesIntoSlashesAndComposes) {
  EXPECT_EQ(RelPath("a\\b\\c").Normalize().str(), "a/b/c");
  EXPECT_EQ(RelPath("caf" + kDecomposedE).Normalize().str(), "caf" + kComposedE);
  // Nothing else changes.
  EXPECT_EQ(RelPath("/a//b/ ").Normalize().str(), "/a//b/ ");
  // Invalid bytes survive as they are.
  EXPECT_EQ(RelPath("a\xFF" + kDecomposedE).Normalize().str(), "a\xFF" + kComposedE);
}

TEST(RelPathTest, Valid) {
  struct Case {
    std::string path;
    bool valid;
  } cases[] = {
      {"a/b", true},
      {"a", true},
      {"2019/caf" + kComposedE + ".jpg", true},
      {"", false},
      {".", false},
      {"a/./b", false},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"../a", false},
      {"a/..", false},
      {"a\\b", false},                   // differs from its normalised form
      {"caf" + kDecomposedE, false},     // differs from its NFC form
      {"a\xFF", false},                  // not UTF-8
      {"a/\xED\xA0\x80", false},         // an encoded surrogate is not UTF-8 either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RelPath(c.path).Valid(), c.valid);
  }
}

TEST(RelPathTest, FolderAndName) {
  EXPECT_EQ(RelPath("a").Folder(), RelPath());
  EXPECT_EQ(RelPath("a").Name(), "a");
  EXPECT_EQ(RelPath("a/b/c").Folder(), RelPath("a/b"));
  EXPECT_EQ(RelPath("a/b/c").Name(), "c");
  // The root is its own parent, so a loop that climbs with Folder has to stop at the empty path.
  EXPECT_EQ(RelPath().Folder(), RelPath());
  EXPECT_EQ(RelPath().Name(), "");
}

TEST(RelPathTest, Within) {
  // The relation is one-way at the root: "a/b" lies within "", but "" does not lie within "a".
  struct Case {
    std::string path, base;
    bool within;
  } cases[] = {
      {"a/b", "", true}, {"", "", true},     {"a/b", "a", true},   {"a/b", "a/b", true},
      {"ab", "a", false}, {"a/bc", "a/b", false}, {"a", "a/b", false}, {"", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " within " + c.base);
    EXPECT_EQ(RelPath(c.path).Within(RelPath(c.base)), c.within);
  }
}

TEST(RelPathTest, TreeOrderListsAFolderBeforeItsSubfoldersAndLookAlikeSiblings) {
  // Blank, '-' and '.' have lower byte values than '/', so a plain sort would put "a b", "a-b" and
  // "a.b" between "a" and "a/b".
  std::vector<std::string> paths = {"a-b", "a b", "a/b", "a", "a/b/c", "a.b"};
  std::sort(paths.begin(), paths.end(),
            [](const std::string& x, const std::string& y) { return RelPath(x).TreeOrder() < RelPath(y).TreeOrder(); });
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/b", "a/b/c", "a b", "a-b", "a.b"}));
}

TEST(RelPathTest, WithAncestors) {
  // Order counts in the comparison. With "a" listed first, the climb from "a/b" adds that path and
  // then stops at the known "a"; the empty path adds nothing.
  struct Case {
    Folders in;
    Folders out;
  } cases[] = {
      {{RelPath("a/b/c"), RelPath("a/d")}, {RelPath("a/b/c"), RelPath("a/b"), RelPath("a"), RelPath("a/d")}},
      {{RelPath("a/b"), RelPath("a/b")}, {RelPath("a/b"), RelPath("a")}},
      {{RelPath("a"), RelPath("a/b")}, {RelPath("a"), RelPath("a/b")}},
      {{RelPath(""), RelPath("x")}, {RelPath("x")}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    EXPECT_EQ(WithAncestors(c.in), c.out);
  }
}

}  // namespace
}  // namespace hollvane::models
