/*
 * Exercises LibraryDeletionChange::Valid and Matches with tables of small edits. Album and Stored
 * describe the same album from two sides, and FolderPlan and PhotoPlan build plans that pass both
 * checks; the negative cases edit a fresh copy and expect false. The fixtures depend on each
 * other's values, so they have to change together.
 */
#include "core/data/models/library_deletion_change.h"

#include <gtest/gtest.h>

#include <functional>

namespace hollvane::models {
namespace {

// Three different texts of 64 characters, so that giving a stored photo the hash of another, as
// the hash case does, makes it differ from the plan.
const std::string kH1(64, '1');
const std::string kH2(64, '2');
const std::string kH3(64, '3');

// Sets the four fields that the rules under test read; AlbumID 3 has to equal the ID in Album, or
// RowFits rejects the row.
PhotoInfo Photo(int64_t id, const std::string& rel, const std::string& hash) {
  PhotoInfo p;
  p.ID = id;
  p.AlbumID = 3;
  p.RelPath = RelPath(rel);
  p.FileHash = FileHash(hash);
  return p;
}

// Each field here has a counterpart in Stored with the same value: Matches compares ID 3,
// revisions 2 and 10, the path, device 5 and inode 77 before it looks at any row.
AlbumInfo Album() {
  AlbumInfo a;
  a.ID = 3;
  a.Revision = 2;
  a.ItemsRevision = 10;
  a.Path = "/photos/album";
  a.DirDevice = 5;
  a.DirInode = 77;
  return a;
}

LibraryMoveState Stored() {
  LibraryMoveState s;
  s.AlbumID = 3;
  s.Revision = 2;
  s.ItemsRevision = 10;
  s.Root = "/photos/album";
  s.Device = 5;
  s.Inode = 77;
  // Photo 3 lies outside folder a, so FolderPlan may leave it out and still match. Photo 2 has a
  // missing-since text, which Matches does not read, so it fits a plan like the others.
  s.Photos = {{1, RelPath("a/x.jpg"), kH1, std::nullopt},
              {2, RelPath("a/s/y.jpg"), kH2, "2024-01-01T00:00:00Z"},
              {3, RelPath("b.jpg"), kH3, std::nullopt}};
  s.Folders = {{10, 3, RelPath("a")}, {11, 3, RelPath("a/s")}};
  return s;
}

// Removing folder a with everything below it.
LibraryDeletionChange FolderPlan() {
  LibraryDeletionChange c;
  c.Expected = Album();
  c.Photos = {Photo(1, "a/x.jpg", kH1), Photo(2, "a/s/y.jpg", kH2)};
  c.Folders = {{10, 3, RelPath("a")}, {11, 3, RelPath("a/s")}};
  // One subtree entry covers all four planned paths: a, a/s, a/x.jpg and a/s/y.jpg.
  c.Exclusions = {{RelPath("a"), true}};
  return c;
}

LibraryDeletionChange PhotoPlan() {
  LibraryDeletionChange c;
  c.Expected = Album();
  c.Photos = {Photo(3, "b.jpg", kH3)};
  c.Exclusions = {{RelPath("b.jpg"), false}};
  return c;
}

TEST(LibraryDeletionChangeTest, ValidPlans) {
  EXPECT_TRUE(FolderPlan().Valid());
  EXPECT_TRUE(PhotoPlan().Valid());
  LibraryDeletionChange album;
  album.Expected = Album();
  album.Photos = {Photo(1, "a/x.jpg", kH1)};
  // The album branch of Valid returns before the row checks, so the photo planned here needs no
  // exclusion.
  album.DeleteAlbum = album.ClearSelection = true;
  EXPECT_TRUE(album.Valid());
  LibraryDeletionChange empty;
  empty.Expected = Album();
  EXPECT_TRUE(empty.Valid());
  // Photo and folder IDs are counted apart.
  LibraryDeletionChange shared_id = FolderPlan();
  // Folder 10 takes ID 1, which photo a/x.jpg already has; Valid keeps a separate ID set for each
  // kind.
  shared_id.Folders[0].ID = 1;
  EXPECT_TRUE(shared_id.Valid());
  // A partial plan: one plain exclusion per photo, one subtree per folder.
  LibraryDeletionChange partial;
  partial.Expected = Album();
  partial.Photos = {Photo(1, "a/x.jpg", kH1)};
  partial.Folders = {{11, 3, RelPath("a/s")}};
  partial.Exclusions = {{RelPath("a/x.jpg"), false}, {RelPath("a/s"), true}};
  EXPECT_TRUE(partial.Valid());
}

TEST(LibraryDeletionChangeTest, InvalidPlans) {
  struct Case {
    const char* name;
    LibraryDeletionChange (*base)();
    std::function<void(LibraryDeletionChange&)> change;
  } cases[] = {
      {"album deleted, selection kept", FolderPlan,
       [](LibraryDeletionChange& c) {
         // The exclusions are emptied as well, so that the mismatch of the two flags is the sole
         // reason for failure.
         c.DeleteAlbum = true;
         c.Exclusions.clear();
       }},
      {"album deleted with an exclusion", FolderPlan,
       [](LibraryDeletionChange& c) { c.DeleteAlbum = c.ClearSelection = true; }},
      {"selection cleared without the album", PhotoPlan, [](LibraryDeletionChange& c) { c.ClearSelection = true; }},
      {"album id 0", PhotoPlan, [](LibraryDeletionChange& c) { c.Expected.ID = 0; }},
      {"revision 0", PhotoPlan, [](LibraryDeletionChange& c) { c.Expected.Revision = 0; }},
      {"items revision below 0", PhotoPlan, [](LibraryDeletionChange& c) { c.Expected.ItemsRevision = -1; }},
      {"no album path", PhotoPlan, [](LibraryDeletionChange& c) { c.Expected.Path.clear(); }},
      {"photo id 0", PhotoPlan, [](LibraryDeletionChange& c) { c.Photos[0].ID = 0; }},
      {"photo of another album", PhotoPlan, [](LibraryDeletionChange& c) { c.Photos[0].AlbumID = 4; }},
      {"photo path not clean", PhotoPlan,
       [](LibraryDeletionChange& c) {
         // Photo and exclusion change together, so the exclusion still names the photo and only
         // the form of the path can fail.
         c.Photos[0].RelPath = RelPath("./b.jpg");
         c.Exclusions[0].RelPath = RelPath("./b.jpg");
       }},
      {"photo twice", FolderPlan, [](LibraryDeletionChange& c) { c.Photos[1].ID = 1; }},
      {"folder twice", FolderPlan, [](LibraryDeletionChange& c) { c.Folders[1].ID = 10; }},
      {"folder of another album", FolderPlan, [](LibraryDeletionChange& c) { c.Folders[0].AlbumID = 4; }},
      {"exclusion path empty", FolderPlan, [](LibraryDeletionChange& c) { c.Exclusions[0].RelPath = RelPath(); }},
      {"subtree covering nothing planned", FolderPlan,
       [](LibraryDeletionChange& c) { c.Exclusions.push_back({RelPath("z"), true}); }},
      {"plain exclusion naming a planned folder", FolderPlan,
       [](LibraryDeletionChange& c) { c.Exclusions.push_back({RelPath("a/s"), false}); }},
      {"plain exclusion naming nothing planned", PhotoPlan,
       [](LibraryDeletionChange& c) { c.Exclusions.push_back({RelPath("c.jpg"), false}); }},
      {"planned photo not excluded", PhotoPlan,
       [](LibraryDeletionChange& c) { c.Photos.push_back(Photo(1, "a/x.jpg", kH1)); }},
      {"folder excluded as a plain path only", FolderPlan,
       [](LibraryDeletionChange& c) {
         // Both photos are excluded, yet folders a and a/s are not: a plain entry matches its own
         // text only, so the last loop of Valid rejects the plan.
         c.Exclusions = {{RelPath("a/x.jpg"), false}, {RelPath("a/s/y.jpg"), false}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryDeletionChange plan = c.base();
    c.change(plan);
    EXPECT_FALSE(plan.Valid());
  }
}

TEST(LibraryDeletionChangeTest, Matches) {
  EXPECT_TRUE(FolderPlan().Matches(Stored()));
  EXPECT_TRUE(PhotoPlan().Matches(Stored()));
  struct Case {
    const char* name;
    std::function<void(LibraryDeletionChange&, LibraryMoveState&)> change;
    bool want;
  } cases[] = {
      {"existing exclusions are not compared",
       [](LibraryDeletionChange&, LibraryMoveState& s) { s.Exclusions = {{RelPath("q"), true}}; }, true},
      {"a photo below the folder left out of the plan",
       [](LibraryDeletionChange& c, LibraryMoveState&) { c.Photos.erase(c.Photos.begin()); }, false},
      {"a photo added below the folder since",
       [](LibraryDeletionChange&, LibraryMoveState& s) {
         // The plan does not know ID 4, but its subtree exclusion on a would cover a/new.jpg, so
         // applying it would hide a photo that it does not remove.
         s.Photos.push_back({4, RelPath("a/new.jpg"), kH1, std::nullopt});
       },
       false},
      {"a subfolder left out of the plan", [](LibraryDeletionChange& c, LibraryMoveState&) { c.Folders.pop_back(); },
       false},
      {"photo hash differs", [](LibraryDeletionChange&, LibraryMoveState& s) { s.Photos[0].Hash = kH3; }, false},
      {"photo moved", [](LibraryDeletionChange&, LibraryMoveState& s) { s.Photos[1].RelPath = RelPath("a/z.jpg"); },
       false},
      {"photo gone", [](LibraryDeletionChange&, LibraryMoveState& s) { s.Photos.erase(s.Photos.begin()); }, false},
      {"folder of another album now",
       [](LibraryDeletionChange&, LibraryMoveState& s) { s.Folders[0].AlbumID = 4; }, false},
      {"album id", [](LibraryDeletionChange&, LibraryMoveState& s) { s.AlbumID = 4; }, false},
      {"album path", [](LibraryDeletionChange&, LibraryMoveState& s) { s.Root = "/photos/other"; }, false},
      {"revision", [](LibraryDeletionChange&, LibraryMoveState& s) { s.Revision = 3; }, false},
      {"items revision", [](LibraryDeletionChange&, LibraryMoveState& s) { s.ItemsRevision = 11; }, false},
      {"device no longer recorded", [](LibraryDeletionChange&, LibraryMoveState& s) { s.Device.reset(); }, false},
      {"inode differs", [](LibraryDeletionChange&, LibraryMoveState& s) { s.Inode = 78; }, false},
      {"both without identity",
       [](LibraryDeletionChange& c, LibraryMoveState& s) {
         // Two empty optionals compare equal, so an album with no device and inode on either side
         // still matches, whereas resetting the device on one side does not.
         s.Device.reset();
         s.Inode.reset();
         c.Expected.DirDevice.reset();
         c.Expected.DirInode.reset();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Plan and state are rebuilt for each case, so an edit cannot leak into the next one.
    LibraryDeletionChange plan = FolderPlan();
    LibraryMoveState state = Stored();
    c.change(plan, state);
    EXPECT_EQ(plan.Matches(state), c.want);
  }
}

}  // namespace
}  // namespace hollvane::models
