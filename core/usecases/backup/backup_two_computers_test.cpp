// Two computers of one account backing up the same photos at once, both
// providers connected: each snapshot comes back, byte for byte, from Google
// Drive alone and from Dropbox alone, whichever computer's copy each
// provider kept.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/usecases/backup/backup_restore_fixture_for_test.h"
#include "testing/forwarding_cloud_provider.h"

namespace hollvane::usecases::backuptest {
namespace {

namespace fs = std::filesystem;

// Lets no upload start before both computers have listed the stored objects
// at both providers: each then finds the photos missing everywhere and sends
// them, as two computers starting together do.
class BothListedFirst {
 public:
  explicit BothListedFirst(int listings) : needed_(listings) {}
  void Listed() {
    std::lock_guard lock(mu_);
    ++listed_;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    // Only a computer that failed before it listed keeps the other waiting;
    // the test then fails on what it finds, not by hanging.
    changed_.wait_for(lock, std::chrono::minutes(2), [&] { return listed_ >= needed_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  const int needed_;
  int listed_ = 0;
};

class GatedProvider final : public testing::ForwardingCloudProvider {
 public:
  GatedProvider(std::shared_ptr<adapters::ICloudStorageProvider> in, BothListedFirst& gate)
      : ForwardingCloudProvider(std::move(in)), gate_(gate) {}

  Error UploadObject(const Context& ctx, const std::string& id, adapters::ByteSource& data, int64_t size) override {
    gate_.Wait();
    return in_->UploadObject(ctx, id, data, size);
  }
  Error UploadListedObject(const Context& ctx, const std::string& id, adapters::ByteSource& data, int64_t size,
                           const std::vector<std::string>& listed_absent) override {
    gate_.Wait();
    return in_->UploadListedObject(ctx, id, data, size, listed_absent);
  }
  Error ListObjects(const Context& ctx, std::vector<std::string>& ids) override {
    Error err = in_->ListObjects(ctx, ids);
    gate_.Listed();
    return err;
  }

 private:
  BothListedFirst& gate_;
};

class TwoComputersTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (HasFatalFailure()) return;
    for (const auto& [rel, seed] : kPhotos) originals_[fs::path(rel).filename().string()] = testing::SeededJpeg(seed);
    for (const auto& [rel, seed] : kPhotos) AddPhoto(rel, seed);
    Scan();
    // The other computer: a library of its own, with the same photos in a
    // folder of its own, signed in to the same account.
    other_ = testing::NewMigratedContainer(tmp_.path() / "other.db", log_);
    ASSERT_NE(other_.db, nullptr);
    for (const auto& [rel, seed] : kPhotos) tmp_.Write(std::string("Other Pictures/") + rel, testing::SeededJpeg(seed));
    Result<models::AlbumInfo> album =
        other_.container->BuildAlbumRegisterUseCase()->Execute(ctx(), (tmp_.path() / "Other Pictures").string());
    ASSERT_TRUE(album.ok()) << album.error().Message();
    ScanOutcome scanned = other_.container->BuildAlbumScanUseCase()->Execute(ctx(), *album, {});
    ASSERT_FALSE(scanned.Err) << scanned.Err.Message();
  }

  app::Container& other() { return *other_.container; }
  BackupMediaSyncUseCase OtherSync(std::shared_ptr<adapters::IBackupStorageAdapter> storage) {
    return BackupMediaSyncUseCase({BackupMediaJournal{other().BuildAppStateRepository(), docs_},
                                   other().BuildAlbumRepository(), other().BuildPhotoRepository(), dek_,
                                   std::make_shared<adapters::e2e::ObjectIDAdapter>(), std::move(storage),
                                   other().BuildFsAdapter()});
  }
  // A snapshot of the library of `computer`, whose media sync gave `objects`.
  void Snapshot(app::Container& computer, std::vector<models::BackupObjectRecord> objects) {
    BackupSnapshotCreateUseCase snapshots({computer.BuildAlbumRepository(), computer.BuildPhotoRepository(),
                                           computer.BuildPersonRepository(), computer.BuildFaceRepository(),
                                           computer.BuildFaceRejectionRepository(), docs_, Multi(), clock_});
    BackupSnapshotCreateRequest req;
    req.KeyEpoch = keys_.Master.Epoch;
    req.MK = keys_.Master.Key;
    req.AccountID = kAccount;
    req.Objects = std::move(objects);
    Result<BackupSnapshotCreateResult> made = snapshots.Execute(ctx(), req);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    clock_->seconds += 60;
  }

  // Every file Google Drive holds under one object name.
  std::map<std::string, std::vector<std::string>> DriveFiles() {
    std::lock_guard lock(drive_server_.mu);
    std::string folder;
    for (const auto& f : drive_server_.files)
      if (f.name == "objects" && f.mime == "application/vnd.google-apps.folder") folder = f.id;
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& f : drive_server_.files)
      if (!folder.empty() && f.parent == folder) out[f.name].push_back(f.data);
    return out;
  }

  // Every snapshot stored, restored from `provider` alone into a folder of
  // its own: each file byte for byte.
  void ExpectEverySnapshotRestoredFrom(const std::shared_ptr<adapters::ICloudStorageProvider>& provider) {
    SCOPED_TRACE(provider->ProviderID() + " alone");
    auto alone = adapters::NewMultiBackupStorageAdapter({provider});
    std::vector<adapters::BackupManifestInfo> listed;
    ASSERT_FALSE(alone->ListManifests(ctx(), listed));
    ASSERT_EQ(listed.size(), 2u);  // one snapshot of each computer
    for (const adapters::BackupManifestInfo& info : listed) {
      SCOPED_TRACE("snapshot " + std::to_string(info.Sequence));
      Result<adapters::ClosableByteSource> stream = alone->ReadManifest(ctx(), info.ID);
      ASSERT_TRUE(stream.ok()) << stream.error().Message();
      Result<models::Bytes> sealed = ReadSealedManifest(**stream);
      ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
      const fs::path dest = tmp_.path() / ("Restored from " + provider->ProviderID() + " " +
                                           std::to_string(info.Sequence));
      Result<models::BackupRestoreCatalog> catalog =
          Catalog(alone, dest.string(), std::vector<models::BackupRestoreSource>{{info.ID, *sealed}});
      ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
      ASSERT_EQ(SelectedIDs(*catalog).size(), std::size(kPhotos));
      BackupRestoreOutcome restored = Restore(alone, *catalog, SelectedIDs(*catalog));
      EXPECT_FALSE(restored.Err) << restored.Err.Message();
      size_t files = 0;
      for (const auto& e : fs::recursive_directory_iterator(dest)) {
        if (!e.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(RestoreFileBytes(e.path()), originals_[e.path().filename().string()]) << e.path();
      }
      EXPECT_EQ(files, std::size(kPhotos));
    }
  }

  // Each object a snapshot names opens, under the snapshot's key, in some
  // file of its name at Google Drive (which may keep a name twice, and
  // whose every file a restore tries) and in the one file at Dropbox.
  void ExpectEveryRecordedKeyOpensAtEachProvider(const std::vector<models::BackupObjectRecord>& objects) {
    const auto drive = DriveFiles();
    const auto dropbox = DropboxObjects();
    for (const auto& o : objects) {
      SCOPED_TRACE(o.Path);
      const std::string want = originals_[fs::path(o.Path).filename().string()];
      ASSERT_TRUE(drive.count(o.ID));
      bool opens = false;
      for (const std::string& data : drive.at(o.ID)) opens = opens || Decrypt(data, o) == want;
      EXPECT_TRUE(opens);
      ASSERT_TRUE(dropbox.count(o.ID));
      EXPECT_EQ(Decrypt(dropbox.at(o.ID), o), want);
    }
  }

  static constexpr std::pair<const char*, int> kPhotos[] = {{"a.jpg", 11}, {"2024/b.jpg", 12}, {"c.jpg", 13}};
  std::map<std::string, std::string> originals_;  // by file name
  testing::MigratedContainer other_;
};

TEST_F(TwoComputersTest, BothUploadingOnePhotoAtOnceLeaveNoSnapshotThatOneProviderCannotRestore) {
  // Both computers at both providers: four listings before any upload.
  BothListedFirst gate(4);
  auto gated = [&] {
    return adapters::NewMultiBackupStorageAdapter(
        {std::make_shared<GatedProvider>(drive_, gate), std::make_shared<GatedProvider>(dropbox_, gate)});
  };
  Result<BackupMediaSyncResult> mine = errors::New("not run"), theirs = errors::New("not run");
  {
    std::jthread other_computer([&] { theirs = OtherSync(gated()).Execute(ctx(), SyncRequest()); });
    mine = Sync(gated()).Execute(ctx(), SyncRequest());
  }
  ASSERT_TRUE(mine.ok()) << mine.error().Message();
  ASSERT_TRUE(theirs.ok()) << theirs.error().Message();
  ASSERT_EQ(mine->Objects.size(), std::size(kPhotos));
  ASSERT_EQ(theirs->Objects.size(), std::size(kPhotos));

  // What the race leaves: Drive took both encryptions under each photo's
  // first name, Dropbox the first one to arrive; so one of the computers
  // stored each photo under the name of its own key.
  adapters::e2e::ObjectIDAdapter ids;
  auto names = BackupObjectNamer(ids, keys_.Name);
  const auto drive = DriveFiles();
  for (size_t i = 0; i < std::size(kPhotos); ++i) {
    SCOPED_TRACE(mine->Objects[i].Path);
    std::string hash = mine->Objects[i].Sha256;
    const std::string first = BackupObjectID(*names, hash);
    ASSERT_TRUE(drive.count(first));
    EXPECT_EQ(drive.at(first).size(), 2u);
    EXPECT_TRUE(DropboxObjects().count(first));
    EXPECT_NE(mine->Objects[i].ID, theirs->Objects[i].ID);
    EXPECT_TRUE(mine->Objects[i].ID == first || theirs->Objects[i].ID == first);
  }
  ExpectEveryRecordedKeyOpensAtEachProvider(mine->Objects);
  ExpectEveryRecordedKeyOpensAtEachProvider(theirs->Objects);

  Snapshot(c(), mine->Objects);
  Snapshot(other(), theirs->Objects);
  ExpectEverySnapshotRestoredFrom(drive_);
  ExpectEverySnapshotRestoredFrom(dropbox_);
}

TEST_F(TwoComputersTest, ALaterRunChecksWhoseCopiesItsJournalledKeysFindBeforeRecordingThem) {
  // An earlier race left the other computer's copies at Google Drive (and
  // its keys in its journal) and this computer's at Dropbox.
  Result<BackupMediaSyncResult> theirs = OtherSync(drive_).Execute(ctx(), SyncRequest());
  ASSERT_TRUE(theirs.ok()) << theirs.error().Message();
  Result<BackupMediaSyncResult> mine = Sync(dropbox_).Execute(ctx(), SyncRequest());
  ASSERT_TRUE(mine.ok()) << mine.error().Message();
  for (size_t i = 0; i < std::size(kPhotos); ++i) ASSERT_EQ(mine->Objects[i].ID, theirs->Objects[i].ID);

  // Both computers run again with both providers: each finds every name
  // held everywhere under a key its journal holds, and one provider's copy
  // that does not open under it.
  Result<BackupMediaSyncResult> mine_again = RunSync();
  ASSERT_TRUE(mine_again.ok()) << mine_again.error().Message();
  Result<BackupMediaSyncResult> theirs_again = OtherSync(Multi()).Execute(ctx(), SyncRequest());
  ASSERT_TRUE(theirs_again.ok()) << theirs_again.error().Message();
  for (size_t i = 0; i < std::size(kPhotos); ++i) {
    EXPECT_NE(mine_again->Objects[i].ID, mine->Objects[i].ID);
    EXPECT_EQ(mine_again->Objects[i].DEK, mine->Objects[i].DEK);  // the journalled key, under its own name
  }
  ExpectEveryRecordedKeyOpensAtEachProvider(mine_again->Objects);
  ExpectEveryRecordedKeyOpensAtEachProvider(theirs_again->Objects);
  Snapshot(c(), mine_again->Objects);
  Snapshot(other(), theirs_again->Objects);
  ExpectEverySnapshotRestoredFrom(drive_);
  ExpectEverySnapshotRestoredFrom(dropbox_);

  // A run cut short after moving finds its photos under their new names
  // through the journal: nothing is sent again.
  Result<BackupMediaSyncResult> third = RunSync();
  ASSERT_TRUE(third.ok()) << third.error().Message();
  EXPECT_EQ(third->UploadedFiles, 0);
  for (size_t i = 0; i < std::size(kPhotos); ++i) EXPECT_EQ(third->Objects[i].ID, mine_again->Objects[i].ID);
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
