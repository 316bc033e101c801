// Test support for the restore use cases: backups made by the real media
// sync and snapshot use cases of a real library (migrated SQLite file, real
// photo files), then catalogs and restores over the same storage into real
// folders.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_fixture_for_test.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_restore_catalog_use_case.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "core/usecases/backup/backup_snapshot_create_use_case.h"

namespace hollvane::usecases::backuptest {

// Each snapshot one minute after the one before, so their order is known.
class RestoreTestClock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override { return FromUnixSeconds(seconds.load()); }
  std::atomic<int64_t> seconds{1'760'000'000};
};

inline std::string RestoreFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RestoreTest : public BackupTest {
 protected:
  // A snapshot of the library as it is now, its objects uploaded first.
  // `objects`, when given, holds the previous snapshot's objects, as a run
  // finds them in the newest snapshot, and is given this one's.
  void Backup(const std::shared_ptr<adapters::IBackupStorageAdapter>& storage,
              std::vector<models::BackupObjectRecord>* objects = nullptr) {
    Result<BackupMediaSyncResult> synced =
        Sync(storage).Execute(ctx(), objects ? SyncRequest(*objects) : SyncRequest());
    ASSERT_TRUE(synced.ok()) << synced.error().Message();
    if (objects) *objects = synced->Objects;
    BackupSnapshotCreateUseCase snapshots({c().BuildAlbumRepository(), c().BuildPhotoRepository(),
                                           c().BuildPersonRepository(), c().BuildFaceRepository(),
                                           c().BuildFaceRejectionRepository(), docs_, storage, clock_});
    BackupSnapshotCreateRequest req;
    req.KeyEpoch = keys_.Master.Epoch;
    req.MK = keys_.Master.Key;
    req.AccountID = kAccount;
    req.Objects = synced->Objects;
    Result<BackupSnapshotCreateResult> made = snapshots.Execute(ctx(), req);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    clock_->seconds += 60;
  }

  // Registers and scans one more album folder below the test folder.
  models::AlbumInfo AddAlbum(const std::string& rel, const std::map<std::string, int>& photos) {
    for (const auto& [name, seed] : photos) tmp_.Write(rel + "/" + name, testing::SeededJpeg(seed));
    Result<models::AlbumInfo> album = c().BuildAlbumRegisterUseCase()->Execute(ctx(), (tmp_.path() / rel).string());
    EXPECT_TRUE(album.ok()) << album.error().Message();
    if (!album.ok()) return {};
    ScanOutcome scanned = c().BuildAlbumScanUseCase()->Execute(ctx(), *album, {});
    EXPECT_FALSE(scanned.Err) << scanned.Err.Message();
    return *album;
  }

  std::shared_ptr<IBackupRestoreManifestLoadUseCase> Loader(std::shared_ptr<adapters::IBackupStorageAdapter> storage) {
    return std::make_shared<BackupRestoreManifestLoadUseCase>(std::move(storage), docs_);
  }
  Result<models::BackupRestoreCatalog> Catalog(std::shared_ptr<adapters::IBackupStorageAdapter> storage,
                                               const std::string& destination = "",
                                               std::optional<std::vector<models::BackupRestoreSource>> sources = {}) {
    BackupRestoreCatalogUseCase uc({storage, Loader(storage), c().BuildFsAdapter(), c().BuildAlbumRepository(),
                                    c().BuildPhotoRepository()});
    BackupRestoreCatalogRequest req;
    req.AccountID = kAccount;
    req.Keys = keys_.Epochs;
    req.Destination = destination;
    req.Sources = std::move(sources);
    return uc.Execute(ctx(), req);
  }
  // `files` is the application's own file-system adapter unless given.
  BackupRestoreUseCase Restorer(std::shared_ptr<adapters::IBackupStorageAdapter> storage,
                                std::shared_ptr<adapters::IFsAdapter> files = nullptr) {
    return BackupRestoreUseCase({c().BuildLibraryWriteUseCase(), c().BuildAlbumRepository(), Loader(storage), dek_,
                                 storage, files ? std::move(files) : c().BuildFsAdapter(), clock_,
                                 c().BuildEmbeddingSerializer(), c().BuildLibraryDB(), restores_at_once_});
  }
  BackupRestoreOutcome Restore(std::shared_ptr<adapters::IBackupStorageAdapter> storage,
                               const models::BackupRestoreCatalog& catalog, const std::vector<std::string>& ids,
                               std::function<void(const models::BackupProgress&)> progress = {},
                               const Context& run = Context::Background()) {
    models::BackupRestoreSelection sel{catalog, ids};
    BackupRestoreRequest req;
    req.AccountID = kAccount;
    req.Keys = keys_.Epochs;
    req.Selection = &sel;
    req.Progress = std::move(progress);
    req.CopyTitleSuffix = copy_suffix_;
    return Restorer(std::move(storage)).Execute(run, req);
  }

  // The full restore of the newest snapshot.
  BackupRestoreOutcome RestoreWholeLibrary(std::shared_ptr<adapters::IBackupStorageAdapter> storage) {
    BackupRestoreRequest req;
    req.AccountID = kAccount;
    req.Keys = keys_.Epochs;
    return Restorer(std::move(storage)).Execute(ctx(), req);
  }

  static std::vector<std::string> SelectedIDs(const models::BackupRestoreCatalog& catalog) {
    std::vector<std::string> ids;
    for (const auto& f : catalog.Files)
      if (f.Selected) ids.push_back(f.ID);
    return ids;
  }
  static const models::BackupRestoreFile* FileAt(const models::BackupRestoreCatalog& catalog, const std::string& rel) {
    for (const auto& f : catalog.Files)
      if (f.RelPath == rel) return &f;
    return nullptr;
  }
  // Names of every entry below `dir`, relative, sorted; hidden temporary
  // files of the restore writer included.
  static std::vector<std::string> TreeOf(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      out.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<RestoreTestClock> clock_ = std::make_shared<RestoreTestClock>();
  // Files a restore downloads at once, and flushes at once; 1 where a test
  // needs what comes after one file to wait for it.
  size_t restores_at_once_ = 4;
  // What Restore adds to the title of an album restored as a copy.
  std::string copy_suffix_;
};

}  // namespace hollvane::usecases::backuptest
