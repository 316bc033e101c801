/*
 * Runs LibraryDeletionRepository against a test database and checks with direct SQL what each
 * deletion plan removed or left alone. The fixture writes and reads its rows through one adapter
 * and gives the repository another, whose write checks are counted, so a test can tell whether
 * Apply reached the database. Plans copy the album's revisions and folder identity from the
 * database when they are built, so any row edited after that makes the plan stale. Tests therefore
 * set up rows first, build the plan next, and edit the database last when they want a refusal.
 */
#include "core/data/repositories/library_deletion_repository.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/data/repositories/testdb_for_test.h"
#include "testing/library_fixtures.h"

namespace hollvane::repositories {
namespace {

using models::LibraryDeletionChange;
using models::RelPath;

class LibraryDeletionRepositoryTest : public testdb::RepoDbTest {
 protected:
  void SetUp() override {
    RepoDbTest::SetUp();
    rows_ = std::make_unique<hollvane::testing::LibraryRows>(*plain_);
    repo_ = std::make_unique<LibraryDeletionRepository>(checked_);
    album_ = rows_->Album("/photos/a", 7, 70);
    other_ = rows_->Album("/photos/b", 8, 80);
    folder_ = rows_->Folder(album_, "trip");
    beach_ = rows_->Photo(album_, "trip/beach.jpg", "h1");
    keep_ = rows_->Photo(album_, "keep.jpg", "h2");
    rows_->Face(beach_, std::nullopt);
  }
  // Reads the row at the moment of the call, not at SetUp, so a plan built after a fixture write
  // still fits the album.
  models::AlbumInfo Expected(int64_t id) {
    models::AlbumInfo a;
    a.ID = id;
    a.Path = rows_->Text("SELECT path FROM albums WHERE id = ?", {id});
    a.Revision = rows_->Int("SELECT revision FROM albums WHERE id = ?", {id});
    a.ItemsRevision = rows_->Int("SELECT items_revision FROM albums WHERE id = ?", {id});
    a.DirDevice = rows_->Int("SELECT dir_device FROM albums WHERE id = ?", {id});
    a.DirInode = rows_->Int("SELECT dir_inode FROM albums WHERE id = ?", {id});
    return a;
  }
  // Removing the folder "trip" with its photo, leaving a subtree exclusion.
  LibraryDeletionChange FolderPlan() {
    LibraryDeletionChange c;
    c.Expected = Expected(album_);
    models::PhotoInfo p;
    p.ID = beach_;
    p.AlbumID = album_;
    p.RelPath = RelPath("trip/beach.jpg");
    p.FileHash = models::FileHash("h1");
    c.Photos.push_back(p);
    c.Folders.push_back({folder_, album_, RelPath("trip")});
    // This entry covers trip/beach.jpg because its second field marks the whole subtree. Without
    // it the plan would delete a photo that no exclusion covers, and Apply refuses such a plan as
    // unsafe.
    c.Exclusions.push_back({RelPath("trip"), true});
    return c;
  }
  void Remember(int64_t id) {
    // The key holds one value, so a second call in the same test replaces the earlier selection.
    rows_->Exec("INSERT OR REPLACE INTO app_state (key, value, updated_at) VALUES ('selected_album_id', ?, 'x')",
               {std::to_string(id)});
  }
  std::string Selected() { return rows_->Text("SELECT value FROM app_state WHERE key = 'selected_album_id'"); }

  std::unique_ptr<hollvane::testing::LibraryRows> rows_;
  std::unique_ptr<LibraryDeletionRepository> repo_;
  int64_t album_ = 0, other_ = 0, folder_ = 0, beach_ = 0, keep_ = 0;
};

TEST_F(LibraryDeletionRepositoryTest, DeletingAnAlbumClearsOnlyItsOwnRememberedSelection) {
  // ClearSelection is set in both rounds, yet the selection may go only when it names the deleted
  // album. In the first round it names other_ and must survive; in the second it names the doomed
  // album and must read back as empty.
  for (bool remembered_here : {false, true}) {
    SCOPED_TRACE(remembered_here ? "selection names the album" : "selection names another album");
    const int64_t doomed = rows_->Album(remembered_here ? "/photos/x" : "/photos/y", 1, 2);
    // The plan never lists this photo, so its disappearance shows that deleting the album takes
    // the album's photos along.
    rows_->Photo(doomed, "p.jpg");
    Remember(remembered_here ? doomed : other_);
    LibraryDeletionChange c;
    c.Expected = Expected(doomed);
    c.DeleteAlbum = true;
    c.ClearSelection = true;
    ASSERT_FALSE(repo_->Apply(Context(), c));
    EXPECT_EQ(rows_->Int("SELECT count(*) FROM albums WHERE id = ?", {doomed}), 0);
    EXPECT_EQ(rows_->Int("SELECT count(*) FROM photos WHERE album_id = ?", {doomed}), 0);
    EXPECT_EQ(Selected(), remembered_here ? "" : std::to_string(other_));
  }
}

TEST_F(LibraryDeletionRepositoryTest, AppliesAFolderPlanAndKeepsAnExistingExclusion) {
  // The same exclusion that the plan adds. Apply has to accept the duplicate and leave one entry,
  // not two. It is inserted before FolderPlan() so that the plan's revisions already include it.
  rows_->Exclusion(album_, "trip", true);
  ASSERT_FALSE(repo_->Apply(Context(), FolderPlan()));
  EXPECT_EQ(rows_->Int("SELECT count(*) FROM photos WHERE album_id = ?", {album_}), 1);
  EXPECT_EQ(rows_->Int("SELECT count(*) FROM photos WHERE id = ?", {keep_}), 1);
  EXPECT_EQ(rows_->Int("SELECT count(*) FROM album_subfolders"), 0);
  // The face belonged to beach.jpg and is not named in the plan; it has to go with its photo.
  EXPECT_EQ(rows_->Int("SELECT count(*) FROM faces"), 0);

  auto ex = repo_->Exclusions(Context(), album_);
  ASSERT_TRUE(ex.ok()) << ex.error().Message();
  ASSERT_EQ(ex.value().size(), 1u);
  EXPECT_EQ(ex.value()[0], (models::ScanExclusion{RelPath("trip"), true}));
  // An album without exclusions gives an empty list, not an error.
  auto none = repo_->Exclusions(Context(), other_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST_F(LibraryDeletionRepositoryTest, RefusesPlansThatAreUnsafeOrOutdated) {
  struct Case {
    const char* name;
    std::function<void(LibraryDeletionChange&)> edit_plan;
    std::function<void()> edit_db;
    Error want;
  } cases[] = {
      {"photo left unexcluded", [](LibraryDeletionChange& c) { c.Exclusions.clear(); }, nullptr,
       consts::ErrUnsafeDeletionPath},
      {"photo got another path", nullptr,
       [this] { rows_->Exec("UPDATE photos SET rel_path = 'trip/beach2.jpg' WHERE id = ?", {beach_}); },
       consts::ErrDeletionTargetChanged},
      {"album relocated", nullptr, [this] { rows_->Exec("UPDATE albums SET dir_inode = 71 WHERE id = ?", {album_}); },
       consts::ErrDeletionTargetChanged},
  };
  // The plan is built before edit_db runs, so it still describes the old rows. For example, it
  // expects inode 70 while the row already says 71.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryDeletionChange plan = FolderPlan();
    if (c.edit_plan) c.edit_plan(plan);
    if (c.edit_db) c.edit_db();
    // Taken after the fixture's own edits and directly before Apply, so a difference can come only
    // from the repository.
    const int before = checks_;
    Error err = repo_->Apply(Context(), plan);
    EXPECT_TRUE(errors::Is(err, c.want)) << err.Message();
    EXPECT_EQ(rows_->Int("SELECT count(*) FROM photos WHERE album_id = ?", {album_}), 2);
    EXPECT_EQ(rows_->Int("SELECT count(*) FROM album_subfolders"), 1);
    EXPECT_EQ(rows_->Int("SELECT count(*) FROM library_exclusions"), 0);
    if (errors::Is(c.want, consts::ErrUnsafeDeletionPath)) {
      EXPECT_EQ(checks_, before);  // the database was not touched
    }
    // Puts the path back for the next case. Otherwise "album relocated" would be refused because
    // of the photo's path and would prove nothing about the inode.
    rows_->Exec("UPDATE photos SET rel_path = 'trip/beach.jpg' WHERE id = ?", {beach_});
  }
}

TEST_F(LibraryDeletionRepositoryTest, PendingMoveBlocksTheDeletion) {
  // The snapshot is no usable journal; the mere existence of the row for this album is enough to
  // block the deletion.
  rows_->Exec("INSERT INTO library_moves VALUES ('M1', ?, 1, 'prepared', '{}')", {album_});
  Remember(album_);
  LibraryDeletionChange c;
  c.Expected = Expected(album_);
  c.DeleteAlbum = true;
  c.ClearSelection = true;
  Error err = repo_->Apply(Context(), c);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("library move pending"), std::string::npos) << err.Message();
  EXPECT_EQ(rows_->Int("SELECT count(*) FROM albums WHERE id = ?", {album_}), 1);
  // The remembered selection is still there, so a refused album deletion leaves no partial change
  // behind.
  EXPECT_EQ(Selected(), std::to_string(album_));

  // Removing only a folder is refused too, with a different message, because here the album row
  // itself stays.
  err = repo_->Apply(Context(), FolderPlan());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("library write outside admitted album or move pending"), std::string::npos);
  EXPECT_EQ(rows_->Int("SELECT count(*) FROM photos WHERE album_id = ?", {album_}), 2);
}

}  // namespace
}  // namespace hollvane::repositories
