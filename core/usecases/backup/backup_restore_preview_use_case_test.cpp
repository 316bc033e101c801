/*
 * Runs the restore preview against a small library with one stored snapshot and checks the counts
 * it returns. The fixture fills the library and stores the snapshot first; each test then alters
 * the database or the disk, or adds a second snapshot, and previews through a use case wired to
 * the same storage and library. A table of single changes covers the counts of new and updated
 * records, and two separate tests cover a deleted media file and the refusal of a snapshot that is
 * too old or damaged.
 */
#include "core/usecases/backup/backup_restore_preview_use_case.h"

#include <gtest/gtest.h>

#include "core/data/adapters/e2e/stream.h"
#include "core/data/models/rel_path.h"
#include "core/usecases/backup/backup_restore_fixture_for_test.h"

namespace hollvane::usecases::backuptest {
namespace {

namespace fs = std::filesystem;

// A library of three photos: on a.jpg one face named "van der Berg, Anna"
// (notes "aunt") and a second face refused for her; Boris, with no notes,
// named on b.jpg. One snapshot of it is stored.
class RestorePreviewTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the steps below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    AddPhoto("a.jpg", 1);
    AddPhoto("b.jpg", 2);
    AddPhoto("trip/c.jpg", 3);
    // The order matters: NamePeople looks photos up by their rows, which exist only after the
    // scan, and the backup comes last so that the snapshot holds the people, faces and refusal.
    Scan();
    NamePeople();
    multi_ = Multi();
    Backup(multi_);
  }

  void NamePeople() {
    // Every write below goes through this scope's context, not the plain ctx(), and the scope is
    // closed once the last one is done.
    Result<LibraryWriteScope> scope = c().BuildLibraryWriteUseCase()->Execute(ctx(), {}, "");
    ASSERT_TRUE(scope.ok()) << scope.error().Message();
    const Context& w = scope->ctx;
    auto photo = [&](const char* rel) {
      return c().BuildPhotoRepository()->Photo(w, 0, album_.ID, models::RelPath(rel))->ID;
    };
    models::PersonInfo anna, boris;
    anna.LastName = "van der Berg", anna.FirstName = "Anna", anna.Born = models::PartialDate("1950"), anna.Notes = "aunt";
    boris.LastName = "Petrov", boris.FirstName = "Boris";
    int64_t anna_id = *c().BuildPersonRepository()->Add(w, anna);
    int64_t boris_id = *c().BuildPersonRepository()->Add(w, boris);
    models::FaceInfo f1, f2, f3;
    f1.X = 1, f1.Y = 2, f1.W = 10, f1.H = 12;
    // Only this box has x = 5 (the others have 1 and 3), which is how the "refused face box moved"
    // case picks it out in SQL. Changing these numbers means changing that statement.
    f2.X = 5, f2.Y = 6, f2.W = 7, f2.H = 8;
    f3.X = 3, f3.Y = 3, f3.W = 9, f3.H = 9;
    auto faces = c().BuildFaceRepository();
    ASSERT_FALSE(faces->AddDetected(w, photo("a.jpg"), {f1, f2}));
    ASSERT_FALSE(faces->AddDetected(w, photo("b.jpg"), {f3}));
    auto on_a = *faces->ByPhoto(w, photo("a.jpg"));
    auto on_b = *faces->ByPhoto(w, photo("b.jpg"));
    // Guards the two indexes below. The faces are expected back in the order added, so on_a[1] is
    // the box at x = 5, the one whose refusal that case counts as new.
    ASSERT_EQ(on_a.size(), 2u);
    ASSERT_FALSE(faces->Assign(w, on_a[0].ID, anna_id));
    ASSERT_FALSE(c().BuildFaceRejectionRepository()->Add(w, on_a[1].ID, anna_id));
    ASSERT_FALSE(faces->Assign(w, on_b[0].ID, boris_id));
    ASSERT_FALSE(scope->close());
  }

  // The initialisers follow the declaration order of Deps. The loader reads from multi_, the
  // storage SetUp backed up to, so multi_ must be set before this is called.
  BackupRestorePreviewUseCase Previewer() {
    return BackupRestorePreviewUseCase({c().BuildAlbumRepository(), c().BuildPhotoRepository(),
                                        c().BuildPersonRepository(), c().BuildFaceRepository(),
                                        c().BuildFaceRejectionRepository(), Loader(multi_), c().BuildFsAdapter()});
  }
  // With the defaults the newest stored manifest is read and the trusted sequence is 0, so the
  // fixture's snapshot, sequence 1, is not refused as too old.
  Result<models::BackupDiffPreview> Preview(adapters::ByteSource* reader = nullptr, int64_t sequence = 0) {
    BackupRestorePreviewRequest req;
    req.AccountID = kAccount;
    req.Keys = keys_.Epochs;
    req.CurrentSequence = sequence;
    req.ManifestReader = reader;
    return Previewer().Execute(ctx(), req);
  }

 public:
  // The changes a case makes after the snapshot.
  void Sql(const std::string& statement) {
    // Writes straight to the database, past the repositories. A failed statement returns only from
    // this helper; the case runs on but is already marked as failed.
    Error err = app_.db->Execute(ctx(), statement, {});
    ASSERT_FALSE(err) << statement << ": " << err.Message();
  }
  // Opened in append mode, so the old bytes stay and the file only grows.
  void Append(const std::string& rel, const std::string& text) {
    std::ofstream(album_dir_ / rel, std::ios::app) << text;
  }

 protected:

  std::shared_ptr<adapters::MultiBackupStorageAdapter> multi_;
};

// What the preview counts after one change to the library or the disk made
// since the snapshot; every count not named stays 0 (and all three files
// stay present).
struct PreviewCase {
  const char* name;
  std::function<void(RestorePreviewTest&)> change;
  models::BackupDiffPreview expected;  // only the New*, Updated*, Missing* and present counts
};

// The six leading counts share one type, so swapping two of them compiles silently. No table row
// passes the last two, so each expects all three files present, even when a photo's row is gone,
// since its file stays on disk.
models::BackupDiffPreview PreviewCounts(int64_t albums, int64_t photos, int64_t people, int64_t updated, int64_t faces,
                                        int64_t rejections, int64_t missing = 0, int64_t present = 3) {
  models::BackupDiffPreview p;
  p.NewAlbums = albums, p.NewPhotos = photos, p.NewPeople = people, p.UpdatedPeople = updated;
  p.NewFaces = faces, p.NewRejections = rejections, p.MissingMediaFiles = missing, p.AlreadyPresentFiles = present;
  return p;
}

// Each expected row follows from the fixture. With the album path changed, its 3 photos, their 3
// faces and the 1 refusal are new with it, while the people are matched without the album and stay
// at 0. Deleting the row of trip/c.jpg gives 1 photo and no faces, because that photo has none.
const PreviewCase kPreviewCases[] = {
      {"nothing changed", [](RestorePreviewTest&) {}, PreviewCounts(0, 0, 0, 0, 0, 0)},
      // The album is matched by its exact path text, so everything on it is new.
      {"album path differs only in case",
       [](RestorePreviewTest& t) { t.Sql("UPDATE albums SET path = upper(path)"); },
       PreviewCounts(1, 3, 0, 0, 3, 1)},
      {"photo row gone", [](RestorePreviewTest& t) { t.Sql("DELETE FROM photos WHERE rel_path = 'trip/c.jpg'"); },
       PreviewCounts(0, 1, 0, 0, 0, 0)},
      {"name differs in case and spaces",
       [](RestorePreviewTest& t) { t.Sql("UPDATE people SET last_name = 'Van   DER berg ' WHERE first_name = 'Anna'"); },
       PreviewCounts(0, 0, 0, 0, 0, 0)},
      // Her refusal can only be new when she is.
      {"birth text differs", [](RestorePreviewTest& t) { t.Sql("UPDATE people SET born = '1951' WHERE first_name = 'Anna'"); },
       PreviewCounts(0, 0, 1, 0, 0, 1)},
      {"patronymic differs",
       [](RestorePreviewTest& t) { t.Sql("UPDATE people SET patronymic = 'Ivanovich' WHERE first_name = 'Boris'"); },
       PreviewCounts(0, 0, 1, 0, 0, 0)},
      {"library notes emptied", [](RestorePreviewTest& t) { t.Sql("UPDATE people SET notes = '' WHERE first_name = 'Anna'"); },
       PreviewCounts(0, 0, 0, 1, 0, 0)},
      {"library notes differ", [](RestorePreviewTest& t) { t.Sql("UPDATE people SET notes = 'x' WHERE first_name = 'Anna'"); },
       PreviewCounts(0, 0, 0, 0, 0, 0)},
      // A refused face whose box moved is a new face, so its refusal is new too.
      {"refused face box moved", [](RestorePreviewTest& t) { t.Sql("UPDATE faces SET x = x + 1 WHERE x = 5"); },
       PreviewCounts(0, 0, 0, 0, 1, 1)},
      {"refusal withdrawn", [](RestorePreviewTest& t) { t.Sql("DELETE FROM face_rejections"); },
       PreviewCounts(0, 0, 0, 0, 0, 1)},
      {"file grew", [](RestorePreviewTest& t) { t.Append("trip/c.jpg", "more bytes"); }, PreviewCounts(0, 0, 0, 0, 0, 0)},
};

// Adds the parameter to the shared fixture here only, so the plain TEST_F tests can use
// RestorePreviewTest without one.
class RestorePreviewCaseTest : public RestorePreviewTest, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(RestorePreviewCaseTest, CountsWhatAFullRestoreWouldBring) {
  const PreviewCase& tc = GetParam();
  // The snapshot is already stored by SetUp, so the change touches only what it is compared with.
  tc.change(*this);
  Result<models::BackupDiffPreview> got = Preview();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // These totals describe the snapshot, not the difference, so they are the same for every case.
  EXPECT_EQ(got->Sequence, 1);
  EXPECT_EQ(got->TotalObjectsInBackup, 3);
  EXPECT_EQ(got->TotalPhotosInBackup, 3);
  EXPECT_EQ(got->TotalVideosInBackup, 0);
  // The snapshot's own fields are zeroed in a copy because the expected values leave them unset,
  // and CreatedAt depends on when the backup ran. One comparison then also catches a count that
  // should have stayed 0.
  models::BackupDiffPreview counts = *got;
  counts.Sequence = counts.CreatedAt = counts.TotalObjectsInBackup = counts.TotalPhotosInBackup = 0;
  counts.TotalVideosInBackup = 0;
  EXPECT_EQ(counts, tc.expected) << *counts.MarshalJSON() << "\nwanted " << *tc.expected.MarshalJSON();
}

INSTANTIATE_TEST_SUITE_P(Changes, RestorePreviewCaseTest, ::testing::ValuesIn(kPreviewCases),
                         [](const ::testing::TestParamInfo<PreviewCase>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "file grew" becomes file_grew. Two case names must not become equal
                           // this way, as duplicates are rejected.
                           for (char ch : std::string(info.param.name)) name += std::isalnum(ch) ? ch : '_';
                           return name;
                         });

TEST_F(RestorePreviewTest, AMissingFileCountsItsRecordedSize) {
  // Taken before the removal; afterwards the preview can learn the size only from the snapshot.
  const int64_t size = static_cast<int64_t>(fs::file_size(album_dir_ / "b.jpg"));
  fs::remove(album_dir_ / "b.jpg");
  Result<models::BackupDiffPreview> got = Preview();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->MissingMediaFiles, 1);
  EXPECT_EQ(got->MissingMediaBytes, size);
  EXPECT_EQ(got->AlreadyPresentFiles, 2);
}

TEST_F(RestorePreviewTest, ASnapshotOlderThanTrustedOrUnopenableIsRefused) {
  AddPhoto("d.jpg", 4);
  Scan();
  // Stores a second snapshot, sequence 2, beside the one from SetUp.
  Backup(multi_);
  Result<models::BackupRestoreCatalog> catalog = Catalog(multi_);
  ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
  ASSERT_EQ(catalog->Sources.size(), 2u);

  // The newest stored one, unless a stream is given.
  Result<models::BackupDiffPreview> newest = Preview(nullptr, 2);
  // A snapshot equal to the trusted sequence passes, 2 against 2; only an older one is refused.
  ASSERT_TRUE(newest.ok()) << newest.error().Message();
  EXPECT_EQ(newest->Sequence, 2);
  // Sources run from newest to oldest, so index 1 is the first snapshot; its sequence 1 is below
  // the trusted 2.
  adapters::e2e::SpanSource older(catalog->Sources[1].Sealed);
  Result<models::BackupDiffPreview> got = Preview(&older, 2);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), consts::ErrBackupSequenceRollback)) << got.error().Message();

  models::Bytes damaged = catalog->Sources[0].Sealed;
  // Flips a single bit and keeps the length, so the refusal cannot come from a truncated stream.
  damaged[damaged.size() / 2] ^= 0x01;
  adapters::e2e::SpanSource broken(damaged);
  // The trusted sequence is left at 0 here, so a rollback cannot be the reason for the refusal.
  got = Preview(&broken);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), consts::ErrBackupDecryption)) << got.error().Message();
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
