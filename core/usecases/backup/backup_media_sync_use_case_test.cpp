#include "core/usecases/backup/backup_media_sync_use_case.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/models/library_access.h"
#include "core/usecases/backup/backup_fixture_for_test.h"
#include "core/usecases/backup/backup_object_upload.h"
#include "testing/forwarding_cloud_provider.h"
#include "testing/memory_cloud_provider.h"

namespace hollvane::usecases::backuptest {
namespace {

using namespace ::hollvane::consts;  // NOLINT
using testing::CannedReply;

class BackupMediaSyncTest : public BackupTest {
 protected:
  // Three photos, two of them with the same content in different folders.
  void ThreePhotos() {
    AddPhoto("a.jpg", 1);
    AddPhoto("2024/b.jpg", 2);
    AddPhoto("copy/a.jpg", 1);
    Scan();
  }
  const models::BackupObjectRecord* ByPath(const BackupMediaSyncResult& r, const std::string& rel) {
    for (const auto& o : r.Objects)
      if (o.Path == (album_dir_ / rel).string()) return &o;
    return nullptr;
  }
  int UploadRequests() {
    int n = 0;
    for (const auto& r : drive_server_.http().Requests()) n += r.path.starts_with("/upload/") ? 1 : 0;
    for (const auto& r : dropbox_server_.http().Requests()) n += r.path.starts_with("/2/files/upload") ? 1 : 0;
    return n;
  }
};

TEST_F(BackupMediaSyncTest, EachPhotoBecomesOneEncryptedObjectAtBothProvidersAndAnUnchangedRunUploadsNothing) {
  ThreePhotos();
  std::vector<models::BackupProgress> reports;
  BackupMediaSyncRequest req = SyncRequest();
  req.Progress = [&](const models::BackupProgress& p) { reports.push_back(p); };
  Result<BackupMediaSyncResult> first = Sync(Multi()).Execute(ctx(), req);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->Objects.size(), 3u);
  EXPECT_EQ(first->UploadedFiles, 2);
  EXPECT_EQ(first->SkippedFiles, 1);  // the copy, stored by this run already
  const std::string a = testing::SeededJpeg(1), b = testing::SeededJpeg(2);
  EXPECT_EQ(first->TotalBytes, static_cast<int64_t>(2 * a.size() + b.size()));
  EXPECT_EQ(first->UploadedBytes, EncryptedObjectSize(a.size()) + EncryptedObjectSize(b.size()));

  const auto* rec_a = ByPath(*first, "a.jpg");
  const auto* rec_copy = ByPath(*first, "copy/a.jpg");
  const auto* rec_b = ByPath(*first, "2024/b.jpg");
  ASSERT_TRUE(rec_a && rec_copy && rec_b);
  EXPECT_EQ(rec_a->ID, rec_copy->ID);
  EXPECT_EQ(rec_a->DEK, rec_copy->DEK);
  EXPECT_NE(rec_a->DEK, rec_b->DEK);
  EXPECT_EQ(rec_a->MimeType, "image");
  EXPECT_EQ(rec_a->Size, static_cast<int64_t>(a.size()));
  EXPECT_GT(rec_a->ModifiedAt, 0);
  for (const auto& objects : {DriveObjects(), DropboxObjects()}) {
    ASSERT_EQ(objects.size(), 2u);
    ASSERT_TRUE(objects.count(rec_a->ID) && objects.count(rec_b->ID));
    EXPECT_EQ(static_cast<int64_t>(objects.at(rec_a->ID).size()), EncryptedObjectSize(a.size()));
    EXPECT_EQ(objects.at(rec_a->ID).find(a.substr(0, 64)), std::string::npos);  // no plaintext stored
    EXPECT_EQ(Decrypt(objects.at(rec_a->ID), *rec_a), a);
    EXPECT_EQ(Decrypt(objects.at(rec_b->ID), *rec_b), b);
  }
  // One journal entry per object, sealed under the master key.
  auto journal = c().BuildAppStateRepository()->ByPrefix(ctx(), JournalPrefix(kAccount));
  ASSERT_TRUE(journal.ok());
  EXPECT_EQ(journal->size(), 2u);
  Result<std::optional<models::BackupObjectRecord>> entry = Journal().Read(ctx(), keys_, rec_b->ID);
  ASSERT_TRUE(entry.ok() && entry->has_value());
  EXPECT_EQ((*entry)->DEK, rec_b->DEK);

  // Progress: one report per visited photo, the last one without this file.
  ASSERT_EQ(reports.size(), 3u);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].ProcessedFiles, static_cast<int64_t>(i + 1));
    EXPECT_EQ(reports[i].TotalFiles, 3);
    EXPECT_EQ(reports[i].TotalBytes, first->TotalBytes);
  }
  EXPECT_EQ(reports[0].Phase, "uploading");
  EXPECT_EQ(reports[0].ProcessedBytes, 0);

  const int uploads = UploadRequests();
  Result<BackupMediaSyncResult> second = RunSync(first->Objects);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->UploadedFiles, 0);
  EXPECT_EQ(second->SkippedFiles, 3);
  EXPECT_EQ(second->Objects, first->Objects);
  EXPECT_EQ(UploadRequests(), uploads);
}

// Holds each upload until the test lets it go.
class HeldUploads final : public testing::ForwardingCloudProvider {
 public:
  using ForwardingCloudProvider::ForwardingCloudProvider;
  Error UploadObject(const Context& ctx, const std::string& id, adapters::ByteSource& data, int64_t size) override {
    {
      std::unique_lock lock(mu);
      // Only a run that never reports keeps it: the test then fails on what
      // it finds, not by hanging.
      released.wait_for(lock, std::chrono::minutes(2), [&] { return go; });
    }
    return in_->UploadObject(ctx, id, data, size);
  }
  void Release() {
    std::lock_guard lock(mu);
    go = true;
    released.notify_all();
  }
  std::mutex mu;
  std::condition_variable released;
  bool go = false;
};

// While an upload is under way the run is uploading, whatever the photo it
// looks at meanwhile: photos found stored do not turn the step back to the
// scan.
TEST_F(BackupMediaSyncTest, TheStepReadsUploadingWhileAnyUploadIsUnderWay) {
  AddPhoto("b.jpg", 2);
  AddPhoto("c.jpg", 3);
  Scan();
  auto memory = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  Result<BackupMediaSyncResult> first = Sync(memory).Execute(ctx(), SyncRequest());
  ASSERT_TRUE(first.ok()) << first.error().Message();
  AddPhoto("a.jpg", 1);  // visited first
  Scan();

  auto held = std::make_shared<HeldUploads>(memory);
  std::vector<models::BackupProgress> reports;
  BackupMediaSyncRequest req = SyncRequest(first->Objects);
  req.Progress = [&](const models::BackupProgress& p) {
    reports.push_back(p);
    if (p.ProcessedFiles == p.TotalFiles) held->Release();
  };
  Result<BackupMediaSyncResult> r = Sync(held).Execute(ctx(), req);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->UploadedFiles, 1);
  ASSERT_EQ(reports.size(), 3u);
  for (const models::BackupProgress& p : reports) EXPECT_EQ(p.Phase, "uploading") << p.CurrentFile;

  // Nothing to send: the same visit is a scan throughout.
  reports.clear();
  req.ExistingObjects.clear();
  for (const auto& o : r->Objects) req.ExistingObjects[o.ID] = o;
  ASSERT_TRUE(Sync(held).Execute(ctx(), req).ok());
  ASSERT_EQ(reports.size(), 3u);
  for (const models::BackupProgress& p : reports) EXPECT_EQ(p.Phase, "scanning") << p.CurrentFile;
}

// A copy of content this run is sending is stored with it and never sent
// again, whether the provider listed its objects or was asked about each.
TEST_F(BackupMediaSyncTest, ACopyOfContentThisRunSendsIsNotSentAgain) {
  ThreePhotos();
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "asked about each object");
    auto provider = std::make_shared<testing::MemoryCloudProvider>("gdrive");
    if (!listed) provider->fail["ListObjects"] = errors::New("listing refused");
    Result<BackupMediaSyncResult> r = Sync(provider).Execute(ctx(), SyncRequest());
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->UploadedFiles, 2);
    EXPECT_EQ(r->SkippedFiles, 1);
    EXPECT_EQ(provider->calls["UploadObject"], 2);
    const auto* original = ByPath(*r, "a.jpg");
    const auto* copy = ByPath(*r, "copy/a.jpg");
    ASSERT_TRUE(original && copy);
    EXPECT_EQ(copy->ID, original->ID);
    EXPECT_EQ(copy->DEK, original->DEK);
    EXPECT_EQ(copy->Sha256, original->Sha256);
  }
}

TEST_F(BackupMediaSyncTest, AnObjectMissingAtOneProviderIsUploadedThereAgain) {
  ThreePhotos();
  Result<BackupMediaSyncResult> first = RunSync();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  const auto* rec_b = ByPath(*first, "2024/b.jpg");
  ASSERT_NE(rec_b, nullptr);
  const std::string drive_copy = DriveObjects().at(rec_b->ID);
  DropDropboxObject(rec_b->ID);

  Result<BackupMediaSyncResult> second = RunSync(first->Objects);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->UploadedFiles, 1);
  ASSERT_TRUE(DropboxObjects().count(rec_b->ID));
  EXPECT_EQ(Decrypt(DropboxObjects().at(rec_b->ID), *rec_b), testing::SeededJpeg(2));  // the same data key
  EXPECT_EQ(DriveObjects().at(rec_b->ID), drive_copy);  // never overwritten
}

TEST_F(BackupMediaSyncTest, AProviderFailingMidRunIsResumedUnderTheJournalledKey) {
  ThreePhotos();
  // The first object's copy to Dropbox is refused once Drive has it.
  dropbox_server_.Fault("/2/files/upload", CannedReply(401, R"({"error_summary":"expired_access_token/"})"));
  Result<BackupMediaSyncResult> failed = RunSync();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(errors::Is(failed.error(), ErrBackupUnauthorized)) << failed.error().Message();
  // An upload already under way when the refusal came may still finish;
  // whatever reached storage has its data key in the journal.
  const size_t complete = DropboxObjects().size();
  EXPECT_LT(complete, 2u);
  EXPECT_GE(DriveObjects().size(), 1u);
  for (const auto& [id, bytes] : DriveObjects()) {
    Result<std::optional<models::BackupObjectRecord>> entry = Journal().Read(ctx(), keys_, id);
    ASSERT_TRUE(entry.ok() && entry->has_value()) << id;
  }

  Result<BackupMediaSyncResult> resumed = RunSync();
  ASSERT_TRUE(resumed.ok()) << resumed.error().Message();
  EXPECT_EQ(resumed->UploadedFiles, static_cast<int64_t>(2 - complete));
  EXPECT_EQ(resumed->SkippedFiles, 3 - resumed->UploadedFiles);
  EXPECT_EQ(DriveObjects().size(), 2u);
  EXPECT_EQ(DropboxObjects().size(), 2u);
  for (const auto& o : resumed->Objects) {
    SCOPED_TRACE(o.Path);
    EXPECT_EQ(Decrypt(DriveObjects().at(o.ID), o).size(), static_cast<size_t>(o.Size));
    EXPECT_EQ(Decrypt(DropboxObjects().at(o.ID), o).size(), static_cast<size_t>(o.Size));
  }
}

TEST_F(BackupMediaSyncTest, UploadsOverlapAndTheRecordsKeepTheVisitingOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("p" + std::to_string(i) + ".jpg");
    AddPhoto(names.back(), 10 + i);
  }
  Scan();
  auto provider = std::make_shared<testing::MemoryCloudProvider>("drive");
  // The first upload holds until a second one has begun, which uploads made
  // one after the other would never do.
  std::mutex mu;
  std::condition_variable began;
  int begun = 0;
  bool overlapped = false;
  provider->onUpload = [&](const std::string&) {
    std::unique_lock lock(mu);
    ++begun;
    began.notify_all();
    if (begun == 1) overlapped = began.wait_for(lock, std::chrono::seconds(20), [&] { return begun >= 2; });
  };
  Result<BackupMediaSyncResult> r = Sync(provider).Execute(ctx(), SyncRequest());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(r->UploadedFiles, 6);
  ASSERT_EQ(r->Objects.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(r->Objects[i].Path, (album_dir_ / names[i]).string());
    ASSERT_TRUE(provider->objects.count(r->Objects[i].ID));
    EXPECT_EQ(Decrypt(provider->objects.at(r->Objects[i].ID), r->Objects[i]), testing::SeededJpeg(10 + static_cast<int>(i)));
  }
}

TEST_F(BackupMediaSyncTest, ChangedAndDeletedPhotos) {
  ThreePhotos();
  Result<BackupMediaSyncResult> first = RunSync();
  ASSERT_TRUE(first.ok()) << first.error().Message();

  // Deleted on disk before a rescan: left out, the run goes on.
  std::filesystem::remove(album_dir_ / "copy/a.jpg");
  Result<BackupMediaSyncResult> gone = RunSync(first->Objects);
  ASSERT_TRUE(gone.ok()) << gone.error().Message();
  EXPECT_EQ(gone->Objects.size(), 2u);
  EXPECT_EQ(gone->UploadedFiles, 0);
  EXPECT_EQ(gone->UnreadableFiles, 1);  // counted, so the run can say it left a file out
  EXPECT_EQ(first->UnreadableFiles, 0);

  // Changed on disk before a rescan: the recorded hash no longer names it.
  AddPhoto("2024/b.jpg", 3);
  ASSERT_NE(testing::SeededJpeg(3).size(), testing::SeededJpeg(2).size());
  Result<BackupMediaSyncResult> stale = RunSync(first->Objects);
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(errors::Is(stale.error(), ErrBackupInconsistentObject)) << stale.error().Message();

  // After a rescan the changed file is a new object and the deleted one is
  // no longer visited.
  Scan();
  Result<BackupMediaSyncResult> rescanned = RunSync(first->Objects);
  ASSERT_TRUE(rescanned.ok()) << rescanned.error().Message();
  EXPECT_EQ(rescanned->Objects.size(), 2u);
  EXPECT_EQ(rescanned->UploadedFiles, 1);
  EXPECT_EQ(rescanned->UnreadableFiles, 0);  // a missing photo is no longer asked for
  const auto* b = ByPath(*rescanned, "2024/b.jpg");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Decrypt(DropboxObjects().at(b->ID), *b), testing::SeededJpeg(3));
  EXPECT_EQ(ByPath(*rescanned, "copy/a.jpg"), nullptr);

  // A new photo whose file changes after the scan, keeping its size: the
  // upload fails before the object completes anywhere, and succeeds once
  // the file holds what was scanned again.
  const std::string seven = testing::SeededJpeg(7);
  std::string other = seven;
  other[other.size() / 2] ^= 0x55;
  tmp_.Write("Pictures/new.jpg", seven);
  Scan();
  tmp_.Write("Pictures/new.jpg", other);
  const size_t drive_before = DriveObjects().size(), dropbox_before = DropboxObjects().size();
  Result<BackupMediaSyncResult> changed = RunSync(rescanned->Objects);
  ASSERT_FALSE(changed.ok());
  EXPECT_TRUE(errors::Is(changed.error(), adapters::fs_errors::ErrFileChangedWhileRead)) << changed.error().Message();
  EXPECT_EQ(DriveObjects().size(), drive_before);
  EXPECT_EQ(DropboxObjects().size(), dropbox_before);
  tmp_.Write("Pictures/new.jpg", seven);
  Result<BackupMediaSyncResult> restored = RunSync(rescanned->Objects);
  ASSERT_TRUE(restored.ok()) << restored.error().Message();
  EXPECT_EQ(restored->UploadedFiles, 1);
  const auto* n = ByPath(*restored, "new.jpg");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(Decrypt(DriveObjects().at(n->ID), *n), seven);
}

// A folder swapped for a link to elsewhere after the scan: the backup reads
// beneath the album folder and never takes the other folder's file (of the
// same name and size) for the album's photo.
TEST_F(BackupMediaSyncTest, AFolderSwappedForALinkIsNeverBackedUpThroughIt) {
  for (bool recorded_hash : {true, false}) {
    SCOPED_TRACE(recorded_hash ? "with its recorded hash" : "without a recorded hash");
    std::filesystem::remove_all(album_dir_ / "2024");
    std::filesystem::remove_all(tmp_.path() / "outside");
    AddPhoto("2024/b.jpg", 2);
    Scan();
    if (!recorded_hash) ASSERT_FALSE(app_.db->Execute(ctx(), "UPDATE photos SET file_hash = ''", {}));
    std::string other = testing::SeededJpeg(2);
    other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 0x5a);
    tmp_.Write("outside/b.jpg", other);
    std::filesystem::remove_all(album_dir_ / "2024");
    std::filesystem::create_directory_symlink(tmp_.path() / "outside", album_dir_ / "2024");

    Result<BackupMediaSyncResult> run = RunSync();
    if (run.ok()) {
      EXPECT_EQ(run->UploadedFiles, 0);
      EXPECT_EQ(run->UnreadableFiles, 1);
    } else {
      EXPECT_TRUE(errors::Is(run.error(), adapters::fs_errors::ErrOutsideAlbum)) << run.error().Message();
    }
    EXPECT_TRUE(DriveObjects().empty());
    EXPECT_TRUE(DropboxObjects().empty());
  }
}

TEST_F(BackupMediaSyncTest, AnObjectStoredUnderAKeyThisComputerNeverHadIsLeftAloneAndThePhotoStoredUnderAnotherName) {
  ThreePhotos();
  AddPhoto("d.jpg", 4);
  Scan();
  // Another computer's unfinished run left the objects of b.jpg (at both
  // providers) and d.jpg (at Google Drive only) behind, under data keys
  // this computer never saw.
  adapters::e2e::ObjectIDAdapter ids;
  auto first_name = [&](int seed) {
    std::string hash = models::HexLower(adapters::primitives::Sha256(models::TextBytes(testing::SeededJpeg(seed))));
    return BackupObjectID(*BackupObjectNamer(ids, keys_.Name), hash);
  };
  const std::string at_both = first_name(2), at_drive = first_name(4);
  const std::string foreign = "someone else's bytes";
  for (const std::string& id : {at_both, at_drive}) {
    testing::StringByteSource src(foreign);
    ASSERT_FALSE(drive_->UploadObject(ctx(), id, src, static_cast<int64_t>(foreign.size())));
  }
  dropbox_server_.Put("/objects/" + at_both, foreign);

  Result<BackupMediaSyncResult> r = RunSync();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Objects.size(), 4u);  // no photo left out
  EXPECT_EQ(r->UploadedFiles, 3);
  struct Taken {
    const char* rel;
    std::string first;
    int seed;
  };
  for (const Taken& t : {Taken{"2024/b.jpg", at_both, 2}, Taken{"d.jpg", at_drive, 4}}) {
    SCOPED_TRACE(t.rel);
    const models::BackupObjectRecord* rec = ByPath(*r, t.rel);
    ASSERT_NE(rec, nullptr);
    EXPECT_NE(rec->ID, t.first);
    EXPECT_EQ(rec->ID.size(), 32u);
    ASSERT_TRUE(DriveObjects().count(rec->ID) && DropboxObjects().count(rec->ID));
    EXPECT_EQ(Decrypt(DriveObjects().at(rec->ID), *rec), testing::SeededJpeg(t.seed));
    EXPECT_EQ(Decrypt(DropboxObjects().at(rec->ID), *rec), testing::SeededJpeg(t.seed));
    EXPECT_EQ(DriveObjects().at(t.first), foreign);  // the other computer's copy is never touched
  }
  EXPECT_EQ(DropboxObjects().at(at_both), foreign);
  EXPECT_FALSE(DropboxObjects().count(at_drive));  // nor completed with bytes of another key

  // A later run finds each under its own name: through the previous
  // manifest, or, when the run ended before its snapshot, through the
  // journal; either way nothing is uploaded again.
  for (const bool with_manifest : {true, false}) {
    SCOPED_TRACE(with_manifest ? "after a snapshot" : "without a snapshot");
    Result<BackupMediaSyncResult> again = with_manifest ? RunSync(r->Objects) : RunSync();
    ASSERT_TRUE(again.ok()) << again.error().Message();
    EXPECT_EQ(again->UploadedFiles, 0);
    ASSERT_EQ(again->Objects.size(), r->Objects.size());
    for (size_t i = 0; i < r->Objects.size(); ++i) {
      EXPECT_EQ(again->Objects[i].ID, r->Objects[i].ID);
      EXPECT_EQ(again->Objects[i].DEK, r->Objects[i].DEK);
    }
  }
}

TEST_F(BackupMediaSyncTest, NamesAnyComputerMayChooseAreNeverTakenAndACopyNotOfItsKeyAtItsOwnNameFailsTheRun) {
  AddPhoto("a.jpg", 1);
  Scan();
  auto provider = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  adapters::e2e::ObjectIDAdapter ids;
  std::string hash = models::HexLower(adapters::primitives::Sha256(models::TextBytes(testing::SeededJpeg(1))));
  auto names = BackupObjectNamer(ids, keys_.Name);
  const std::string first = BackupObjectID(*names, hash);
  provider->objects[first] = "theirs";
  std::set<std::string> earlier;
  for (uint32_t n = 1; n <= kOldObjectVariants; ++n) earlier.insert(BackupObjectVariantID(*names, hash, n));
  for (const std::string& id : earlier) provider->objects[id] = "theirs";

  // Every name earlier versions went on to is taken too: the photo is
  // stored under the name of its own key.
  Result<BackupMediaSyncResult> r = Sync(provider).Execute(ctx(), SyncRequest());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->Objects.size(), 1u);
  const models::BackupObjectRecord& stored = r->Objects[0];
  EXPECT_NE(stored.ID, first);
  EXPECT_FALSE(earlier.count(stored.ID));
  std::string hash_again = hash;
  EXPECT_EQ(stored.ID, BackupObjectKeyedID(*names, hash_again, *stored.GetKey()));
  ASSERT_TRUE(provider->objects.count(stored.ID));
  EXPECT_EQ(Decrypt(provider->objects.at(stored.ID), stored), testing::SeededJpeg(1));
  EXPECT_EQ(provider->objects.at(first), "theirs");

  // That name holding something else than the photo under its key (it was
  // altered) is no copy to record.
  provider->objects[stored.ID] = "altered";
  Result<BackupMediaSyncResult> again = Sync(provider).Execute(ctx(), SyncRequest());
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(errors::Is(again.error(), ErrBackupUntrustedObject)) << again.error().Message();
  EXPECT_NE(again.error().Message().find((album_dir_ / "a.jpg").string()), std::string::npos)
      << again.error().Message();
}

// An upload an earlier version left unfinished under one of the names it
// went on to is found again through its journal entry and counted stored,
// its copy checked; nothing is sent.
TEST_F(BackupMediaSyncTest, AnEarlierVersionsUnfinishedUploadUnderAnotherNameIsFoundAgain) {
  AddPhoto("a.jpg", 1);
  Scan();
  auto provider = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  adapters::e2e::ObjectIDAdapter ids;
  const std::string jpeg = testing::SeededJpeg(1);
  std::string hash = models::HexLower(adapters::primitives::Sha256(models::TextBytes(jpeg)));
  auto names = BackupObjectNamer(ids, keys_.Name);
  provider->objects[BackupObjectID(*names, hash)] = "theirs";
  provider->objects[BackupObjectVariantID(*names, hash, 1)] = "theirs too";
  models::BackupObjectRecord left;
  left.ID = BackupObjectVariantID(*names, hash, 2);
  left.Path = (album_dir_ / "a.jpg").string();
  left.Size = static_cast<int64_t>(jpeg.size());
  left.Sha256 = hash;
  left.MimeType = "image";
  left.SetKey(dek_->NewKey());
  ASSERT_FALSE(Journal().Write(ctx(), keys_, {&left}));
  ASSERT_FALSE(UploadEncryptedObject(ctx(), *provider, *dek_, left.ID, *left.GetKey(),
                                     std::make_unique<testing::StringByteSource>(jpeg), left.Path, left.Size, hash));

  Result<BackupMediaSyncResult> r = Sync(provider).Execute(ctx(), SyncRequest());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->Objects.size(), 1u);
  EXPECT_EQ(r->Objects[0].ID, left.ID);
  EXPECT_EQ(r->Objects[0].DEK, left.DEK);
  EXPECT_EQ(r->UploadedFiles, 0);
  EXPECT_EQ(r->SkippedFiles, 1);
}

TEST_F(BackupMediaSyncTest, RefusalsAndTheEmptyLibrary) {
  // An empty library asks storage nothing and uploads nothing.
  Result<BackupMediaSyncResult> empty = RunSync();
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(empty->Objects.empty());
  EXPECT_EQ(empty->UploadedFiles + empty->SkippedFiles + empty->TotalBytes, 0);
  EXPECT_TRUE(drive_server_.http().Requests().empty());

  ThreePhotos();
  BackupMediaSyncRequest req = SyncRequest();
  req.NK = models::Key();
  Result<BackupMediaSyncResult> no_name = Sync(Multi()).Execute(ctx(), req);
  ASSERT_FALSE(no_name.ok());
  EXPECT_TRUE(errors::Is(no_name.error(), ErrBackupMissingNameKey));

  Result<BackupMediaSyncResult> offline = Sync(adapters::NewMultiBackupStorageAdapter({})).Execute(ctx(), SyncRequest());
  ASSERT_FALSE(offline.ok());
  EXPECT_TRUE(errors::Is(offline.error(), ErrBackupNotConnected));

  // The journal is never written without the keys to seal it.
  BackupMediaSyncRequest locked = SyncRequest();
  locked.Keys.AccountID = 0;
  Result<BackupMediaSyncResult> unsealed = Sync(Multi()).Execute(ctx(), locked);
  ASSERT_FALSE(unsealed.ok());
  EXPECT_TRUE(errors::Is(unsealed.error(), ErrAccountLocked));
  EXPECT_TRUE(DriveObjects().empty());
}

TEST_F(BackupMediaSyncTest, KeysComeOnlyFromAnUnlockedProtectedLibrary) {
  auto gate = c().BuildLibraryAccessReadUseCase();
  BackupKeyReadUseCase read(gate, crypto_.kek);
  Result<BackupKeys> closed = read.Execute(ctx());
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(errors::Is(closed.error(), ErrLibraryAccessClosed));

  ASSERT_TRUE(gate->Execute(ctx()).ok());  // the guest record grants at once
  Result<BackupKeys> guest = read.Execute(ctx());
  ASSERT_FALSE(guest.ok());
  EXPECT_TRUE(errors::Is(guest.error(), ErrAccountLocked));

  ASSERT_TRUE(gate->Repository().Replace(ctx(), 1, h_.Keys).ok());
  ASSERT_FALSE(gate->Accept([](bool, const models::MasterKey&) { return Error(); }, h_.Master));
  Result<BackupKeys> keys = read.Execute(ctx());
  ASSERT_TRUE(keys.ok()) << keys.error().Message();
  EXPECT_EQ(keys->AccountID, kAccount);
  EXPECT_EQ(keys->Name, keys_.Name);
  EXPECT_FALSE(keys->Name.IsZero());
  EXPECT_EQ(keys->Epochs.size(), 1u);

  // Wraps of another hierarchy do not open with this master.
  testing::AccountKeyHierarchy other = testing::MakeAccountKeyHierarchy(crypto_, "another password", kAccount);
  models::AccountKeySet mixed = h_.Keys;
  mixed.Secrets = other.Keys.Secrets;
  EXPECT_TRUE(errors::Is(BackupKeysFromSet(*crypto_.kek, mixed, h_.Master).error(), ErrKeyWrapsMismatch));
  EXPECT_TRUE(errors::Is(BackupKeysFromSet(*crypto_.kek, h_.Keys, models::MasterKey{h_.Master.Key, 2}).error(),
                         ErrAccountLocked));
  gate->Close();
  EXPECT_TRUE(errors::Is(read.Execute(ctx()).error(), ErrLibraryAccessClosed));
}

// Objects larger than the pipe and than one resumable chunk, straight to
// Drive: streamed whole, refused when a chunk is refused, and never
// completed when the file is not what its name says.
TEST_F(BackupMediaSyncTest, LargeObjectsStreamInChunksAndFailWithoutCompleting) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string path = tmp_.Write("big.bin", big).string();
  const std::string hash = models::HexLower(adapters::primitives::Sha256(models::TextBytes(big)));
  const models::Key key = dek_->NewKey();
  auto upload = [&](const std::string& id, const std::string& sha) {
    Result<std::unique_ptr<adapters::ByteSource>> file = c().BuildFsAdapter()->OpenRead(path);
    EXPECT_TRUE(file.ok());
    return UploadEncryptedObject(ctx(), *drive_, *dek_, id, key, std::move(*file), path,
                                 static_cast<int64_t>(big.size()), sha);
  };
  ASSERT_FALSE(upload(std::string(32, 'a'), hash));
  models::BackupObjectRecord record;
  record.SetKey(key);
  EXPECT_EQ(Decrypt(DriveObjects().at(std::string(32, 'a')), record), big);

  drive_server_.Fault("chunk", testing::CannedReply(308));
  drive_server_.Fault("chunk", testing::FakeDriveServer::Error(403, "storageQuotaExceeded"));
  Error quota = upload(std::string(32, 'b'), hash);
  EXPECT_TRUE(errors::Is(quota, ErrBackupQuotaExceeded)) << quota.Message();

  Error changed = upload(std::string(32, 'c'), std::string(64, '0'));
  EXPECT_TRUE(errors::Is(changed, adapters::fs_errors::ErrFileChangedWhileRead)) << changed.Message();
  EXPECT_EQ(DriveObjects().size(), 1u);
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
