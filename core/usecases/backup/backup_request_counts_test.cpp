// What a backup and a restore ask of the providers, counted at the fake
// Google Drive and the fake Dropbox: a run makes each folder at most once,
// knows what is stored from one listing, sends one upload per new object
// per provider, and a restore learns where its objects are from one listing
// instead of looking each one up.
#include <gtest/gtest.h>

#include "core/usecases/backup/backup_restore_fixture_for_test.h"

namespace hollvane::usecases::backuptest {
namespace {

namespace fs = std::filesystem;

// The requests of one run at one provider, by what they do.
struct Asked {
  int folders = 0;    // folder creations
  int lookups = 0;    // name look-ups of one object (Drive) or its metadata (Dropbox)
  int listings = 0;   // pages of a folder listing
  int uploads = 0;    // upload requests of objects and manifests, sessions and chunks included
  int downloads = 0;  // object and manifest downloads
  int other = 0;      // folder searches, deletes
  int All() const { return folders + lookups + listings + uploads + downloads + other; }
};

Asked AskedOfDrive(const std::vector<testing::RecordedRequest>& requests) {
  Asked a;
  for (const auto& r : requests) {
    const bool named = r.query.find("name+%3D") != std::string::npos;
    const bool folder = r.query.find("mimeType") != std::string::npos;
    if (r.method == "POST" && r.path == "/drive/v3/files") ++a.folders;
    else if (r.method == "GET" && r.path == "/drive/v3/files" && named && !folder) ++a.lookups;
    else if (r.method == "GET" && r.path == "/drive/v3/files" && !named) ++a.listings;
    else if (r.path.starts_with("/upload/")) ++a.uploads;
    else if (r.method == "GET" && r.path.starts_with("/drive/v3/files/")) ++a.downloads;
    else ++a.other;
  }
  return a;
}

Asked AskedOfDropbox(const std::vector<testing::RecordedRequest>& requests) {
  Asked a;
  for (const auto& r : requests) {
    if (r.path == "/2/files/create_folder_v2") ++a.folders;
    else if (r.path == "/2/files/get_metadata") ++a.lookups;
    else if (r.path.starts_with("/2/files/list_folder")) ++a.listings;
    else if (r.path.starts_with("/2/files/upload")) ++a.uploads;
    else if (r.path == "/2/files/download") ++a.downloads;
    else ++a.other;
  }
  return a;
}

class BackupRequestCountsTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 3; ++i) AddPhoto("first/p" + std::to_string(i) + ".jpg", 100 + i);
    Scan();
    multi_ = Multi();
  }

  // What `run` asked of each provider.
  std::pair<Asked, Asked> Count(const std::function<void()>& run) {
    const size_t drive_before = drive_server_.http().Requests().size();
    const size_t dropbox_before = dropbox_server_.http().Requests().size();
    run();
    std::vector<testing::RecordedRequest> drive = drive_server_.http().Requests();
    std::vector<testing::RecordedRequest> dropbox = dropbox_server_.http().Requests();
    drive.erase(drive.begin(), drive.begin() + static_cast<std::ptrdiff_t>(drive_before));
    dropbox.erase(dropbox.begin(), dropbox.begin() + static_cast<std::ptrdiff_t>(dropbox_before));
    return {AskedOfDrive(drive), AskedOfDropbox(dropbox)};
  }
  // A run as the presenter makes it, knowing the newest snapshot's objects.
  std::pair<Asked, Asked> CountBackup() {
    return Count([&] { Backup(multi_, &objects_); });
  }

  std::shared_ptr<adapters::MultiBackupStorageAdapter> multi_;
  std::vector<models::BackupObjectRecord> objects_;
};

TEST_F(BackupRequestCountsTest, ABackupSendsOneUploadPerNewObjectPerProviderAndNothingPerStoredOne) {
  // The first run makes the layout: each folder once, whatever the count
  // of objects.
  auto [first_drive, first_dropbox] = CountBackup();
  EXPECT_EQ(first_drive.folders, 3);    // "Hollvane Backup", "objects", "manifests"
  EXPECT_EQ(first_dropbox.folders, 2);  // "/objects", "/manifests"
  for (const Asked& a : {first_drive, first_dropbox}) {
    EXPECT_EQ(a.lookups, 0);
    EXPECT_EQ(a.uploads, 3 + 1);  // the objects, then the snapshot
  }

  // Nothing changed: the stored objects are known from the listing alone.
  auto [same_drive, same_dropbox] = CountBackup();
  for (const Asked& a : {same_drive, same_dropbox}) {
    EXPECT_EQ(a.folders, 0);
    EXPECT_EQ(a.lookups, 0);
    EXPECT_EQ(a.uploads, 1);  // the new snapshot
  }

  // Five new photos cost five uploads at each provider and nothing else.
  for (int i = 0; i < 5; ++i) AddPhoto("second/p" + std::to_string(i) + ".jpg", 200 + i);
  Scan();
  auto [more_drive, more_dropbox] = CountBackup();
  EXPECT_EQ(more_drive.All() - same_drive.All(), 5);
  EXPECT_EQ(more_dropbox.All() - same_dropbox.All(), 5);
  EXPECT_EQ(more_drive.uploads, 5 + 1);
  EXPECT_EQ(more_dropbox.uploads, 5 + 1);

  // Unchanged again, with more than twice the objects: the same requests.
  auto [again_drive, again_dropbox] = CountBackup();
  EXPECT_EQ(again_drive.All(), same_drive.All());
  EXPECT_EQ(again_dropbox.All(), same_dropbox.All());

  // Without the snapshot's records the objects are vouched for by the
  // journal alone, which another computer's copies may contradict: each
  // copy's first chunk is read, one download per object per provider
  // (and at Drive its look-up), and nothing is sent again.
  auto [journal_drive, journal_dropbox] = Count([&] { Backup(multi_); });
  EXPECT_EQ(journal_drive.downloads, 8);
  EXPECT_EQ(journal_drive.lookups, 8);
  EXPECT_EQ(journal_dropbox.downloads, 8);
  EXPECT_EQ(journal_drive.uploads, 1);
  EXPECT_EQ(journal_dropbox.uploads, 1);

  // Every object is at both providers, once.
  EXPECT_EQ(DriveObjects().size(), 8u);
  EXPECT_EQ(DropboxObjects().size(), 8u);
  int drive_files = 0;
  {
    std::lock_guard lock(drive_server_.mu);
    for (const auto& f : drive_server_.files) drive_files += f.mime == "application/octet-stream";
  }
  EXPECT_EQ(drive_files, 8 + 5);  // the objects and the five snapshots
}

TEST_F(BackupRequestCountsTest, ARestoreLearnsWhereEachObjectIsFromOneListing) {
  Backup(multi_);
  const fs::path dest = tmp_.path() / "restored";
  Result<models::BackupRestoreCatalog> catalog = Catalog(multi_, dest.string());
  ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
  ASSERT_EQ(catalog->Files.size(), 3u);

  // The chosen files: one listing at Google Drive, one download each, and
  // nothing at Dropbox, which is not needed.
  auto [drive, dropbox] = Count([&] {
    BackupRestoreOutcome out = Restore(multi_, *catalog, SelectedIDs(*catalog));
    ASSERT_FALSE(out.Err) << out.Err.Message();
  });
  EXPECT_EQ(drive.listings, 1);
  EXPECT_EQ(drive.lookups, 0);
  EXPECT_EQ(drive.downloads, 3);
  EXPECT_EQ(drive.All(), 4);
  EXPECT_EQ(dropbox.All(), 0);

  // The whole library on a new computer: the snapshot, then the same.
  ASSERT_FALSE(app_.db->Execute(ctx(), "DELETE FROM albums", {}));
  fs::remove_all(album_dir_);
  auto [full_drive, full_dropbox] = Count([&] {
    BackupRestoreOutcome out = RestoreWholeLibrary(multi_);
    ASSERT_FALSE(out.Err) << out.Err.Message();
    EXPECT_EQ(out.Stats.DownloadedFiles, 3);
  });
  EXPECT_EQ(full_drive.lookups, 0);
  EXPECT_EQ(full_drive.downloads, 1 + 3);  // the newest snapshot and the objects
  EXPECT_EQ(full_dropbox.downloads, 1);    // its newest snapshot, which the loader compares

  // An object Drive no longer holds is taken from Dropbox without a look-up.
  const std::string gone = DriveObjects().begin()->first;
  {
    std::lock_guard lock(drive_server_.mu);
    std::erase_if(drive_server_.files, [&](const auto& f) { return f.name == gone; });
  }
  ASSERT_FALSE(app_.db->Execute(ctx(), "DELETE FROM albums", {}));
  fs::remove_all(album_dir_);
  auto [gap_drive, gap_dropbox] = Count([&] {
    BackupRestoreOutcome out = RestoreWholeLibrary(multi_);
    ASSERT_FALSE(out.Err) << out.Err.Message();
    EXPECT_EQ(out.Stats.DownloadedFiles, 3);
  });
  EXPECT_EQ(gap_drive.lookups, 0);
  EXPECT_EQ(gap_drive.downloads, 1 + 2);
  EXPECT_EQ(gap_dropbox.downloads, 1 + 1);
  EXPECT_EQ(gap_dropbox.lookups, 0);
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
