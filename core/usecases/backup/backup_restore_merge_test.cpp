/*
 * Runs the merge against a real library database and checks the rows and counts it leaves. One
 * test gives it a payload mixing known, new, colliding and orphaned records, then merges it a
 * second time; the other makes a late step fail and expects nothing to remain. Both go through the
 * Merge helper and read the tables back with Count.
 */
#include "core/usecases/backup/backup_restore_merge.h"

#include <gtest/gtest.h>

#include "core/data/models/rel_path.h"
#include "core/usecases/backup/backup_restore_fixture_for_test.h"

namespace hollvane::usecases::backuptest {
namespace {

class RestoreMergeTest : public RestoreTest {
 protected:
  // The merge runs under the write scope's own context, and the scope's close is handed to
  // FinishLibraryWrite whether the merge succeeded or not. A scope opened earlier in a test is
  // closed before this is called.
  Error Merge(const models::BackupPayload& payload, models::BackupRestoreStats& stats, bool selected = true) {
    Result<LibraryWriteScope> scope = c().BuildLibraryWriteUseCase()->Execute(ctx(), {}, "");
    if (!scope.ok()) return scope.error();
    Error err = RestoreBackupPayload(scope->ctx, *c().BuildLibraryDB(), c().BuildEmbeddingSerializer().get(),
                                     {payload, "2026-01-01T00:00:00Z", selected}, stats);
    FinishLibraryWrite(err, scope->close);
    return err;
  }
  int64_t Count(const std::string& sql) {
    // Minus one is no valid count, so a query that reads nothing cannot pass for an empty table.
    int64_t n = -1;
    EXPECT_FALSE(c().BuildDB()->Row(ctx(), sql, {}, {&n}));
    return n;
  }
};

TEST_F(RestoreMergeTest, RowsKeepFreeIdsMatchWhatTheLibraryKnowsAndNeverChangeIt) {
  AddPhoto("a.jpg", 1);
  Scan();
  Result<models::PhotoInfo> a = c().BuildPhotoRepository()->Photo(ctx(), 0, album_.ID, models::RelPath("a.jpg"));
  ASSERT_TRUE(a.ok() && a->ID != 0);
  {
    Result<LibraryWriteScope> scope = c().BuildLibraryWriteUseCase()->Execute(ctx(), {}, "");
    ASSERT_TRUE(scope.ok());
    models::PersonInfo anna, boris;
    anna.LastName = "Ivanova", anna.FirstName = "Anna";
    boris.FirstName = "Boris", boris.Notes = "kept";
    ASSERT_TRUE(c().BuildPersonRepository()->Add(scope->ctx, anna).ok());
    ASSERT_TRUE(c().BuildPersonRepository()->Add(scope->ctx, boris).ok());
    ASSERT_FALSE(scope->close());
  }

  models::BackupPayload p;
  p.Albums = {{album_.ID, album_dir_.string(), "Pictures", std::nullopt, ""},
              {500, (tmp_.path() / "New").string(), "New", std::nullopt, ""}};
  models::BackupPhotoInfo same, nested;
  // Backup id 900 maps to the library's a.jpg by album and path, so no row is added for it.
  same.ID = 900, same.AlbumID = album_.ID, same.RelPath = "a.jpg", same.Filename = "a.jpg";
  nested.ID = a->ID, nested.AlbumID = 500, nested.RelPath = "x/y/n.jpg", nested.Filename = "n.jpg";
  p.Photos = {same, nested};
  models::BackupPersonInfo anna, boris;
  anna.ID = 70, anna.LastName = "Ivanova", anna.FirstName = "Anna", anna.Notes = "from the backup";
  boris.ID = 71, boris.FirstName = "Boris", boris.Notes = "other";
  p.People = {anna, boris};
  models::BackupFaceInfo face;
  // This photo id is the backup's, meaning the nested photo. Through photoIDs the face lands on
  // the row numbered a->ID + 1, not on a.jpg.
  face.ID = 5, face.PhotoID = a->ID, face.PersonID = 70, face.X = 1, face.Y = 1, face.W = 4, face.H = 4;
  // Longer than the model's embedding on purpose: the surplus is cut, and the stored blob is 512
  // bytes, which is 128 four-byte floats.
  face.Embedding.assign(130, 0.5f);
  models::BackupFaceInfo orphan = face;
  orphan.ID = 6, orphan.PhotoID = 12345;  // its photo is not in the payload
  p.Faces = {face, orphan};
  // Only the first pair is restored, since face 6 is dropped with its missing photo and never gets
  // a mapping.
  p.FaceRejections = {{5, 71}, {6, 71}};

  models::BackupRestoreStats stats;
  ASSERT_FALSE(Merge(p, stats));
  EXPECT_EQ(stats.RestoredAlbums, 1);
  EXPECT_EQ(stats.RestoredPhotos, 1);
  EXPECT_EQ(stats.RestoredPeople, 0);
  EXPECT_EQ(stats.UpdatedPeople, 1);
  EXPECT_EQ(stats.RestoredFaces, 1);
  EXPECT_EQ(stats.RestoredFaceRejections, 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM albums WHERE id = 500"), 1);
  // The backup's photo id is the library's a.jpg: the new row takes the next one.
  EXPECT_EQ(Count("SELECT id FROM photos WHERE rel_path = 'x/y/n.jpg'"), a->ID + 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM people WHERE notes = 'from the backup'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM people WHERE notes = 'kept'"), 1);
  EXPECT_EQ(Count("SELECT length(embedding) FROM faces"), 512);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM album_subfolders WHERE album_id = 500 AND rel_path IN ('x', 'x/y')"), 2);

  // The same payload again adds nothing.
  models::BackupRestoreStats again;
  ASSERT_FALSE(Merge(p, again));
  EXPECT_EQ(again.RestoredAlbums + again.RestoredPhotos + again.RestoredPeople + again.RestoredFaces, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM faces"), 1);
}

TEST_F(RestoreMergeTest, AFailedMergeLeavesTheLibraryAsItWas) {
  models::BackupPayload p;
  // Albums are merged before people, so this row has already been inserted when the person is
  // refused. Its absence afterwards shows the rollback.
  p.Albums = {{1, (tmp_.path() / "New").string(), "New", std::nullopt, ""}};
  models::BackupPersonInfo odd;
  odd.ID = 1, odd.Sex = "x";  // refused by the table
  p.People = {odd};
  models::BackupRestoreStats stats;
  EXPECT_TRUE(Merge(p, stats));
  EXPECT_EQ(stats.RestoredAlbums, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM albums"), 0);
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
