/*
 * Pins down the rules for write scopes: which requests are valid, which pending moves block them,
 * when two lock identities name one file, and which JSON decodes to moves. The table tests loop
 * over their cases and use SCOPED_TRACE to name the failing one.
 */
#include "core/data/models/library_write.h"

#include <gtest/gtest.h>

namespace hollvane::models {
namespace {

// The fixed token and identity are both set, so the result is valid as long as every album ID is 1
// or more, and a table row shows just the values that matter to it.
LibraryWriteOpen Request(std::vector<int64_t> albums, std::string operation = "") {
  return LibraryWriteOpen{"TOKEN", std::move(albums), std::move(operation), "1:2:3:4"};
}

TEST(LibraryWriteOpenTest, Valid) {
  // Each ID is checked alone, so the duplicate in {1, 5, 5} passes, while {3, 0} fails on its
  // second ID.
  struct Case {
    const char* name;
    LibraryWriteOpen req;
    bool valid;
  } cases[] = {
      {"empty operation and albums", LibraryWriteOpen{"T", {}, "", "1:2:3:4"}, true},
      {"albums and operation", LibraryWriteOpen{"T", {1, 5, 5}, "move-1", "memory"}, true},
      {"empty token", LibraryWriteOpen{"", {}, "", "1:2:3:4"}, false},
      {"empty identity", LibraryWriteOpen{"T", {}, "", ""}, false},
      {"album 0", LibraryWriteOpen{"T", {3, 0}, "", "1:2:3:4"}, false},
      {"negative album", LibraryWriteOpen{"T", {-2}, "", "1:2:3:4"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.req.Valid(), c.valid);
  }
}

TEST(LibraryWriteRecordTest, ValidNeedsAGeneration) {
  LibraryWriteRecord record;
  // Assigns the base part alone, so Generation keeps its default of 0 and the first check fails
  // for that reason.
  static_cast<LibraryWriteOpen&>(record) = Request({3});
  EXPECT_FALSE(record.Valid());
  record.Generation = 1;
  EXPECT_TRUE(record.Valid());
  // Generation is still 1, so this failure shows that the record's Valid also runs the base check.
  record.Albums = {0};
  EXPECT_FALSE(record.Valid());
}

// In "own move and another", m2 is skipped but m3 touches album 3, so the scope is blocked. The
// last row shows that the skip also comes before the whole-library rule.
TEST(LibraryWriteOpenTest, Conflicts) {
  struct Case {
    const char* name;
    LibraryWriteOpen req;
    std::vector<LibraryWritePending> pending;
    bool conflicts;
  } cases[] = {
      {"no pending moves", Request({}), {}, false},
      {"moves of other albums", Request({3, 5}), {{"m1", 7}, {"m2", 9}}, false},
      {"move of a scope album", Request({3, 5}), {{"m1", 7}, {"m2", 5}}, true},
      {"the scope's own move", Request({3, 5}, "m2"), {{"m2", 5}}, false},
      {"own move and another", Request({3, 5}, "m2"), {{"m2", 5}, {"m3", 3}}, true},
      {"whole library and any move", Request({}), {{"m1", 42}}, true},
      {"whole library and only its own move", Request({}, "m1"), {{"m1", 42}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.req.Conflicts(c.pending), c.conflicts);
    // Runs the same row through a stored record: the generation must have no part in the answer.
    LibraryWriteRecord record;
    static_cast<LibraryWriteOpen&>(record) = c.req;
    record.Generation = 4;
    EXPECT_EQ(record.Conflicts(c.pending), c.conflicts);
  }
}

TEST(SameLockFileTest, ComparesDeviceAndInodeOnly) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"2049:131:1700000000:5", "2049:131:1700000000:5", true},
      // A chmod or a time change of the file moved its change time.
      {"2049:131:1700000000:5", "2049:131:1700009999:77", true},
      {"2049:131:1700000000:5", "2049:132:1700000000:5", false},  // another inode
      {"2049:131:1700000000:5", "2050:131:1700000000:5", false},  // another device
      {"memory", "memory", true},
      {"memory", "0:0:0:0", false},
      {"2049:131", "2049:131", false},  // not a lock identity
      {"2049:131:x:5", "2049:131:x:5", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(SameLockFile(c.a, c.b), c.same);
    // The answer must not depend on which identity comes first.
    EXPECT_EQ(SameLockFile(c.b, c.a), c.same);
  }
}

TEST(LibraryWritePendingTest, DecodesTheJsonForm) {
  Result<std::vector<LibraryWritePending>> moves = DecodeLibraryWritePending(R"([{"ID":"m1","AlbumID":3},{"ID":"m2","AlbumID":7}])");
  ASSERT_TRUE(moves.ok()) << moves.error().Message();
  EXPECT_EQ(*moves, (std::vector<LibraryWritePending>{{"m1", 3}, {"m2", 7}}));

  // An empty array is a success with no moves, unlike the empty text below, which is an error.
  Result<std::vector<LibraryWritePending>> none = DecodeLibraryWritePending("[]");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // The empty text and "[{" do not parse, "{}" is no array, and "[1]" holds no object. The other
  // two have a numeric ID and a quoted AlbumID.
  for (const char* bad : {"", "{}", "[1]", R"([{"ID":3,"AlbumID":3}])", R"([{"ID":"m1","AlbumID":"3"}])", "[{"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeLibraryWritePending(bad).ok());
  }
}

}  // namespace
}  // namespace hollvane::models
