// A backup made beside another computer's unfinished one, and copies of one
// object that differ between the providers: every photo still comes back,
// byte for byte, with Google Drive answering first.
#include <gtest/gtest.h>

#include "core/usecases/backup/backup_restore_fixture_for_test.h"

namespace hollvane::usecases::backuptest {
namespace {

namespace fs = std::filesystem;

class RestoreCopiesTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (HasFatalFailure()) return;
    for (const auto& [rel, seed] : kPhotos) originals_[rel] = RestoreFileBytes(AddPhoto(rel, seed));
    Scan();
    multi_ = Multi();
  }

  // Computer A of the same account uploads the same photos and stops before
  // its snapshot. Its journal lives on A, so this computer never learns the
  // data keys A chose.
  void OtherComputersUnfinishedUpload(std::shared_ptr<adapters::IBackupStorageAdapter> storage) {
    BackupMediaSyncUseCase a({BackupMediaJournal{nullptr, docs_}, c().BuildAlbumRepository(),
                              c().BuildPhotoRepository(), dek_, std::make_shared<adapters::e2e::ObjectIDAdapter>(),
                              std::move(storage), c().BuildFsAdapter()});
    Result<BackupMediaSyncResult> synced = a.Execute(ctx(), SyncRequest());
    ASSERT_TRUE(synced.ok()) << synced.error().Message();
    ASSERT_EQ(synced->UploadedFiles, static_cast<int64_t>(std::size(kPhotos)));
  }

  void ReplaceDriveCopy(const std::string& id, const std::string& data) {
    std::lock_guard lock(drive_server_.mu);
    bool found = false;
    for (auto& f : drive_server_.files)
      if (f.name == id) f.data = data, found = true;
    ASSERT_TRUE(found) << id;
  }

  // Every object the newest snapshot names opens, with the snapshot's key,
  // at each provider: whichever answers first serves the photo.
  void ExpectEverySnapshotObjectOpensEverywhere() {
    Result<models::BackupRestoreCatalog> catalog = Catalog(multi_);
    ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
    Result<models::BackupManifest> m = OpenManifest(*docs_, catalog->Sources.front().Sealed, keys_.Epochs);
    ASSERT_TRUE(m.ok()) << m.error().Message();
    ASSERT_EQ(m->Objects.size(), std::size(kPhotos));
    for (const auto& o : m->Objects) {
      const std::string rel = fs::relative(o.Path, album_dir_).string();
      SCOPED_TRACE(rel);
      const std::map<std::string, std::string> drive = DriveObjects(), dropbox = DropboxObjects();
      ASSERT_TRUE(drive.count(o.ID) && dropbox.count(o.ID));
      EXPECT_EQ(Decrypt(drive.at(o.ID), o), originals_[rel]);
      EXPECT_EQ(Decrypt(dropbox.at(o.ID), o), originals_[rel]);
    }
  }

  // Both forms of the restore, Google Drive first: the selected one into a
  // new folder, then the full one on a library and disk that lost them.
  void ExpectEveryPhotoRestoredByteForByte() {
    const fs::path dest = tmp_.path() / "Restored";
    Result<models::BackupRestoreCatalog> catalog = Catalog(multi_, dest.string());
    ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
    ASSERT_EQ(SelectedIDs(*catalog).size(), std::size(kPhotos));
    BackupRestoreOutcome selected = Restore(multi_, *catalog, SelectedIDs(*catalog));
    EXPECT_FALSE(selected.Err) << selected.Err.Message();
    for (const auto& [rel, seed] : kPhotos) EXPECT_EQ(RestoreFileBytes(dest / "Pictures" / rel), originals_[rel]) << rel;

    ASSERT_FALSE(app_.db->Execute(ctx(), "DELETE FROM albums", {}));
    fs::remove_all(album_dir_);
    fs::remove_all(dest);
    BackupRestoreOutcome full = RestoreWholeLibrary(multi_);
    EXPECT_FALSE(full.Err) << full.Err.Message();
    EXPECT_EQ(full.Stats.DownloadedFiles, static_cast<int64_t>(std::size(kPhotos)));
    for (const auto& [rel, seed] : kPhotos) EXPECT_EQ(RestoreFileBytes(album_dir_ / rel), originals_[rel]) << rel;
  }

  static constexpr std::pair<const char*, int> kPhotos[] = {{"a.jpg", 1}, {"2024/b.jpg", 2}};
  std::map<std::string, std::string> originals_;
  std::shared_ptr<adapters::MultiBackupStorageAdapter> multi_;
};

TEST_F(RestoreCopiesTest, ABackupAfterAnotherComputersUploadToGoogleDriveAloneRestoresEveryPhoto) {
  OtherComputersUnfinishedUpload(drive_);
  Backup(multi_);
  ExpectEverySnapshotObjectOpensEverywhere();
  ExpectEveryPhotoRestoredByteForByte();
}

TEST_F(RestoreCopiesTest, ABackupAfterAnotherComputersUploadToBothProvidersRestoresEveryPhoto) {
  OtherComputersUnfinishedUpload(multi_);
  Backup(multi_);
  ExpectEverySnapshotObjectOpensEverywhere();
  ExpectEveryPhotoRestoredByteForByte();
}

TEST_F(RestoreCopiesTest, ACopyThatDoesNotOpenAtOneProviderIsRestoredFromTheOther) {
  Backup(multi_);
  // What an earlier version could leave: Google Drive holding, under the
  // names the snapshot gives, another computer's encryption of the photos.
  auto elsewhere = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  OtherComputersUnfinishedUpload(elsewhere);
  for (const auto& [id, data] : elsewhere->objects) ReplaceDriveCopy(id, data);
  ExpectEveryPhotoRestoredByteForByte();
}

TEST_F(RestoreCopiesTest, ANameGoogleDriveHoldsTwiceIsRestoredFromTheFileThatOpens) {
  Backup(multi_);
  // Drive keeps a second file under a name it already holds (two computers
  // uploading the same photo at once), and lists it first; Dropbox is gone.
  auto elsewhere = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  OtherComputersUnfinishedUpload(elsewhere);
  {
    std::lock_guard lock(drive_server_.mu);
    std::vector<testing::FakeDriveServer::File> before;
    for (const auto& f : drive_server_.files)
      if (elsewhere->objects.count(f.name))
        before.push_back({"other-" + f.id, f.name, f.parent, f.mime, elsewhere->objects.at(f.name)});
    ASSERT_EQ(before.size(), std::size(kPhotos));
    drive_server_.files.insert(drive_server_.files.begin(), before.begin(), before.end());
  }
  {
    std::lock_guard lock(dropbox_oauth_->mu);
    dropbox_oauth_->token.clear();
  }
  ExpectEveryPhotoRestoredByteForByte();
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
