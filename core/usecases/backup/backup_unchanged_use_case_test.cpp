#include "core/usecases/backup/backup_unchanged_use_case.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <functional>
#include <string>
#include <vector>

#include "core/data/adapters/e2e/stream.h"
#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_fingerprint.h"
#include "core/usecases/backup/backup_fixture_for_test.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_snapshot_create_use_case.h"

namespace hollvane::usecases::backuptest {
namespace {

// A backup of the test's library, as a run makes it, remembered as the
// newest snapshot; then what the check says of the library beside what a
// full run over the newest stored snapshot then does.
class BackupUnchangedTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    AddPhoto("a.jpg", 1);
    AddPhoto("2024/b.jpg", 2);
    AddPhoto("copy/a.jpg", 1);
    Scan();
  }

  BackupLibraryRecords Records() {
    return {c().BuildAlbumRepository(), c().BuildPhotoRepository(), c().BuildFaceRepository(),
            c().BuildPersonRepository(), c().BuildFaceRejectionRepository()};
  }
  BackupUnchangedUseCase Check() {
    return BackupUnchangedUseCase({c().BuildAppStateRepository(), Records(), c().BuildFsAdapter(),
                                   std::make_shared<adapters::e2e::ObjectIDAdapter>(), storage_});
  }
  BackupSnapshotCreateUseCase Snapshot() {
    return BackupSnapshotCreateUseCase({c().BuildAlbumRepository(), c().BuildPhotoRepository(),
                                        c().BuildPersonRepository(), c().BuildFaceRepository(),
                                        c().BuildFaceRejectionRepository(), docs_, storage_, c().BuildTimeAdapter()});
  }

  // The newest stored manifest's bytes; none before the first run.
  models::Bytes NewestSealed() {
    Result<adapters::LatestManifest> latest = storage_->GetLatestManifest(ctx());
    if (!latest.ok()) {
      EXPECT_TRUE(errors::Is(latest.error(), consts::ErrBackupManifestNotFound)) << latest.error().Message();
      return {};
    }
    Result<models::Bytes> sealed = ReadSealedManifest(*latest->Stream);
    EXPECT_TRUE(sealed.ok());
    return sealed.ok() ? *sealed : models::Bytes();
  }

  struct FullRun {
    bool skipped = false;
    int64_t uploaded = 0;
  };
  // What a run does with the newest stored snapshot as its previous one; it
  // is then remembered as a run remembers it.
  FullRun RunInFull(bool remember = true) {
    std::optional<models::BackupManifest> previous;
    models::Bytes sealed = NewestSealed();
    if (!sealed.empty()) {
      Result<models::BackupManifest> m = OpenManifest(*docs_, sealed, keys_.Epochs);
      EXPECT_TRUE(m.ok()) << m.error().Message();
      if (m.ok()) previous = *m;
    }
    Result<BackupMediaSyncResult> synced = Sync(storage_).Execute(ctx(), SyncRequest(previous ? previous->Objects : std::vector<models::BackupObjectRecord>{}));
    EXPECT_TRUE(synced.ok()) << synced.error().Message();
    if (!synced.ok()) return {};
    BackupSnapshotCreateRequest snap;
    snap.KeyEpoch = keys_.Master.Epoch;
    snap.MK = keys_.Master.Key;
    snap.AccountID = keys_.AccountID;
    snap.Objects = synced->Objects;
    snap.PreviousManifest = previous;
    Result<BackupSnapshotCreateResult> made = Snapshot().Execute(ctx(), std::move(snap));
    EXPECT_TRUE(made.ok()) << made.error().Message();
    if (!made.ok()) return {};
    if (remember) {
      const adapters::primitives::Sha256Digest digest =
          made->Skipped ? SealedManifestDigest(sealed) : made->SealedSha256;
      EXPECT_FALSE(Check().Remember(ctx(), keys_, made->Manifest, digest));
    }
    return {made->Skipped, synced->UploadedFiles};
  }

  Result<BackupUnchangedResult> Unchanged(int64_t trusted = 0) {
    Result<adapters::LatestManifest> latest = storage_->GetLatestManifest(ctx());
    if (!latest.ok()) return latest.error();
    Result<models::Bytes> sealed = ReadSealedManifest(*latest->Stream);
    if (!sealed.ok()) return sealed.error();
    BackupUnchangedRequest req;
    req.Keys = keys_;
    req.TrustedSequence = trusted;
    req.NewestSequence = latest->Sequence;
    req.NewestSealed = SealedManifestDigest(*sealed);
    return Check().Execute(ctx(), req);
  }

  void Sql(const std::string& statement) { ASSERT_FALSE(app_.db->Execute(ctx(), statement, {})) << statement; }

  std::shared_ptr<adapters::IBackupStorageAdapter> storage_ = Multi();
};

// The check may say "unchanged" only where a full run would upload nothing
// and write nothing; and it says so for a library that did not change in
// anything a snapshot holds.
TEST_F(BackupUnchangedTest, UnchangedExactlyWhereAFullRunWouldNeitherUploadNorWrite) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, true},
      {"a rescan that found nothing new", [&] { Scan(); }, true},
      {"a file touched", [&] {
         const std::string path = (album_dir_ / "2024/b.jpg").string();
         struct utimbuf times{1600000000, 1600000000};
         ASSERT_EQ(::utime(path.c_str(), &times), 0);
       }, false},
      {"a photo added", [&] { AddPhoto("new.jpg", 5), Scan(); }, false},
      {"a file gone since the scan", [&] { std::filesystem::remove(album_dir_ / "copy/a.jpg"); }, false},
      // The scan after the case above marked it missing: the snapshot keeps
      // its record, the files to read leave it out.
      {"nothing, with a photo marked missing", [] {}, true},
      {"the album renamed", [&] { Sql("UPDATE albums SET title = 'Holidays'"); }, false},
      {"a person added", [&] { Sql("INSERT INTO people (last_name, created_at) VALUES ('Ivanova', '2024-01-01T00:00:00Z')"); }, false},
      {"a face found", [&] {
         Sql("INSERT INTO faces (photo_id, x, y, w, h, embedding, created_at) SELECT id, 1, 2, 3, 4, zeroblob(512),"
             " '2024-01-01T00:00:00Z' FROM photos LIMIT 1");
       }, false},
      {"an object gone from one provider", [&] {
         for (const auto& [id, bytes] : DropboxObjects()) {
           DropDropboxObject(id);
           break;
         }
       }, false},
      // Last: a rescan does not record the hash again.
      {"a photo without its recorded hash", [&] { Sql("UPDATE photos SET file_hash = '' WHERE filename = 'b.jpg'"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunInFull();  // the backup the change is measured against
    ASSERT_EQ(RunInFull().skipped, true) << "the library should be backed up as it is";
    c.change();
    Result<BackupUnchangedResult> check = Unchanged();
    ASSERT_TRUE(check.ok()) << check.error().Message();
    EXPECT_EQ(check->Unchanged, c.unchanged);
    const FullRun full = RunInFull(/*remember=*/false);
    if (check->Unchanged) EXPECT_TRUE(full.skipped && full.uploaded == 0);
    Scan();  // records a file gone as missing, for the next case
  }
}

// What the check trusts is the snapshot it remembered, byte for byte, at
// the sequence it remembered: anything else is for the full run to judge.
TEST_F(BackupUnchangedTest, OnlyTheRememberedSnapshotAtItsSequenceCounts) {
  RunInFull();
  Result<BackupUnchangedResult> first = Unchanged();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(first->Unchanged);

  // A trusted sequence above the newest stored manifest: a rollback, which
  // only the full run reports.
  Result<BackupUnchangedResult> rolled = Unchanged(/*trusted=*/2);
  ASSERT_TRUE(rolled.ok());
  EXPECT_FALSE(rolled->Unchanged);

  // Other bytes under the remembered sequence, of the same content: the
  // full run opens them and finds the library unchanged, and remembers them.
  Result<models::BackupManifest> m = OpenManifest(*docs_, NewestSealed(), keys_.Epochs);
  ASSERT_TRUE(m.ok());
  Result<models::Bytes> resealed = SealManifest(*docs_, *m, keys_.Master);
  ASSERT_TRUE(resealed.ok());
  ASSERT_FALSE(storage_->DeleteManifest(ctx(), m->Sequence));
  {
    adapters::e2e::SpanSource src(*resealed);
    ASSERT_FALSE(storage_->SaveManifest(ctx(), m->Sequence, src, static_cast<int64_t>(resealed->size())));
  }
  Result<BackupUnchangedResult> other_bytes = Unchanged();
  ASSERT_TRUE(other_bytes.ok());
  EXPECT_FALSE(other_bytes->Unchanged);
  EXPECT_TRUE(RunInFull().skipped);
  EXPECT_TRUE(Unchanged()->Unchanged);

  // A newer snapshot stored since, made elsewhere.
  {
    adapters::e2e::SpanSource src(*resealed);
    ASSERT_FALSE(storage_->SaveManifest(ctx(), m->Sequence + 1, src, static_cast<int64_t>(resealed->size())));
  }
  Result<BackupUnchangedResult> newer = Unchanged();
  ASSERT_TRUE(newer.ok());
  EXPECT_FALSE(newer->Unchanged);

  // Nothing remembered, or a value that is none.
  for (const char* kept : {"", "{", R"({"sequence":"1","sealed":"","content":""})"}) {
    SCOPED_TRACE(kept);
    ASSERT_FALSE(c().BuildAppStateRepository()->Set(ctx(), UnchangedSnapshotKey(kAccount), kept));
    Result<BackupUnchangedResult> none = Unchanged();
    ASSERT_TRUE(none.ok()) << none.error().Message();
    EXPECT_FALSE(none->Unchanged);
  }
}

// Files that cannot be read are counted as a run counts them, and an
// unchanged library is told so without reading its files' contents.
TEST_F(BackupUnchangedTest, UnreadableFilesAreCountedAsTheMediaSyncCountsThem) {
  std::filesystem::remove(album_dir_ / "copy/a.jpg");
  RunInFull();
  Result<BackupUnchangedResult> check = Unchanged();
  ASSERT_TRUE(check.ok()) << check.error().Message();
  EXPECT_TRUE(check->Unchanged);
  EXPECT_EQ(check->UnreadableFiles, 1);
}

// A snapshot whose records of one object disagree in more than their path
// and time (as another writer may have made it) is never remembered: an
// equal fingerprint would not say that a run rebuilds it as it is.
TEST_F(BackupUnchangedTest, ASnapshotWithDisagreeingRecordsOfOneObjectIsNotRemembered) {
  RunInFull();
  Result<models::BackupManifest> m = OpenManifest(*docs_, NewestSealed(), keys_.Epochs);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->Objects.size(), 3u);
  models::BackupManifest odd = *m;
  models::Key other;
  other.mutable_bytes()[0] = 9;
  for (auto& o : odd.Objects)
    if (o.Path == (album_dir_ / "copy/a.jpg").string()) o.SetKey(other);
  ASSERT_FALSE(Check().Remember(ctx(), keys_, odd, SealedManifestDigest(NewestSealed())));
  Result<BackupUnchangedResult> check = Unchanged();
  ASSERT_TRUE(check.ok());
  EXPECT_FALSE(check->Unchanged);
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
