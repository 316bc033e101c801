/*
 * Checks ScanExclusions::Contains and LibraryItem's ContainsPath and RebasePath with tables and
 * single examples, including near misses such as ab beside a that a bare prefix test would accept.
 */
#include "core/data/models/library_deletion.h"

#include <gtest/gtest.h>

namespace hollvane::models {
namespace {

TEST(ScanExclusionsTest, Contains) {
  // The two plain entries let the table show that a itself and a/b.jpg match while a/c.jpg, below
  // a but not listed, does not.
  const ScanExclusions photo{{RelPath("a"), false}, {RelPath("a/b.jpg"), false}};
  const ScanExclusions subtree{{RelPath("a"), true}};
  // An empty path with the subtree flag stands for the album root, so even the empty path is
  // excluded.
  const ScanExclusions everything{{RelPath(""), true}};
  struct Case {
    const ScanExclusions* exclusions;
    std::string path;
    bool want;
  } cases[] = {
      {&photo, "a/b.jpg", true},       {&photo, "a", true},           {&photo, "a/c.jpg", false},
      {&photo, "a\\b.jpg", true},  // the argument is normalised first
      {&subtree, "a", true},           {&subtree, "a/b.jpg", true},   {&subtree, "a/c/d.jpg", true},
      {&subtree, "ab/c.jpg", false},   {&subtree, "b/a", false},      {&everything, "x/y.jpg", true},
      {&everything, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.exclusions->Contains(RelPath(c.path)), c.want);
  }
  // The exclusion a (not a subtree) leaves what lies below a to the scan.
  EXPECT_FALSE((ScanExclusions{{RelPath("a"), false}}).Contains(RelPath("a/b.jpg")));
  // Stored exclusions are compared as they are, never normalised.
  EXPECT_FALSE((ScanExclusions{{RelPath("a\\b.jpg"), false}}).Contains(RelPath("a/b.jpg")));
  // An empty list excludes nothing, as the loop has no entry to match.
  EXPECT_FALSE(ScanExclusions{}.Contains(RelPath("a")));
}

TEST(LibraryItemTest, ContainsPath) {
  const LibraryItem album{std::string(LibraryItemAlbum), 1, RelPath(), 0, 0};
  // Differs from the album only in Kind: both contain every path, the album by its kind and the
  // folder by its empty RelPath.
  const LibraryItem root{std::string(LibraryItemFolder), 1, RelPath(), 0, 0};
  const LibraryItem folder{std::string(LibraryItemFolder), 1, RelPath("a"), 0, 4};
  const LibraryItem photo{std::string(LibraryItemPhoto), 1, RelPath("a/b.jpg"), 9, 0};
  // No branch of ContainsPath knows this kind, so even its own path a is not contained.
  const LibraryItem unknown{"video", 1, RelPath("a"), 0, 0};
  struct Case {
    const LibraryItem* item;
    std::string path;
    bool want;
  } cases[] = {
      {&album, "x/y.jpg", true},  {&root, "x/y.jpg", true},     {&folder, "a", true},
      {&folder, "a/b/c.jpg", true}, {&folder, "ab", false},     {&folder, "ab/c.jpg", false},
      {&photo, "a/b.jpg", true},  {&photo, "a/b.jpg/c", false}, {&photo, "a", false},
      {&unknown, "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item->Kind + " " + c.item->RelPath.str() + " / " + c.path);
    EXPECT_EQ(c.item->ContainsPath(RelPath(c.path)), c.want);
  }
}

TEST(LibraryItemTest, RebasePath) {
  const LibraryItem folder{std::string(LibraryItemFolder), 1, RelPath("a/b"), 0, 4};
  EXPECT_EQ(folder.RebasePath(RelPath("a/b/c.jpg"), RelPath("x/b")), RelPath("x/b/c.jpg"));
  EXPECT_EQ(folder.RebasePath(RelPath("a/b"), RelPath("x/b")), RelPath("x/b"));
  // a/bc shares the text a/b but does not lie below it; without the containment check the result
  // would be x/bc/d.jpg.
  EXPECT_EQ(folder.RebasePath(RelPath("a/bc/d.jpg"), RelPath("x/b")), RelPath("a/bc/d.jpg"));
  const LibraryItem photo{std::string(LibraryItemPhoto), 1, RelPath("a/p.jpg"), 9, 0};
  EXPECT_EQ(photo.RebasePath(RelPath("a/p.jpg"), RelPath("z/p.jpg")), RelPath("z/p.jpg"));
  EXPECT_EQ(photo.RebasePath(RelPath("a/q.jpg"), RelPath("z/p.jpg")), RelPath("a/q.jpg"));
}

}  // namespace
}  // namespace hollvane::models
