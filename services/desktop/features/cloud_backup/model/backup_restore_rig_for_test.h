// Test support for the restore half of the backup presenter and the restore
// browser: a real backup of a library with three photos (made by the real
// media sync and snapshot use cases over both fake providers), the
// presenter over the real catalog and restore use cases, the account's keys
// read from the unlocked protected library, and a destination in the test's
// temp folder. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "core/data/adapters/async/async_adapter.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_restore_fixture_for_test.h"
#include "services/desktop/features/cloud_backup/model/backup_presenter.h"

namespace hollvane::features::cloud_backup::restoretest {

// The catalog use case with a step of the test's just before the real one.
class HookedCatalogUseCase final : public usecases::IBackupRestoreCatalogUseCase {
 public:
  explicit HookedCatalogUseCase(std::shared_ptr<usecases::IBackupRestoreCatalogUseCase> inner)
      : inner_(std::move(inner)) {}
  std::function<void()> before;  // set by the test before the call
  int calls = 0;

  Result<models::BackupRestoreCatalog> Execute(const Context& ctx,
                                               const usecases::BackupRestoreCatalogRequest& req) override {
    ++calls;
    last_had_sources = req.Sources.has_value();
    if (before) before();
    return inner_->Execute(ctx, req);
  }
  bool last_had_sources = false;

 private:
  const std::shared_ptr<usecases::IBackupRestoreCatalogUseCase> inner_;
};

// The real key read, with the account id changed while `other_account` is set.
class SwitchableKeyRead final : public usecases::IBackupKeyReadUseCase {
 public:
  explicit SwitchableKeyRead(std::shared_ptr<usecases::IBackupKeyReadUseCase> inner) : inner_(std::move(inner)) {}
  int64_t other_account = 0;

  Result<usecases::BackupKeys> Execute(const Context& ctx) override {
    HV_ASSIGN_OR_RETURN(usecases::BackupKeys keys, inner_->Execute(ctx));
    if (other_account != 0) keys.AccountID = other_account;
    return keys;
  }

 private:
  const std::shared_ptr<usecases::IBackupKeyReadUseCase> inner_;
};

// The restore use case with the test's look at every progress report, made
// on the restoring task before the caller's own function sees it.
class HookedRestoreUseCase final : public usecases::IBackupRestoreUseCase {
 public:
  explicit HookedRestoreUseCase(std::shared_ptr<usecases::IBackupRestoreUseCase> inner) : inner_(std::move(inner)) {}
  std::function<void(const models::BackupProgress&)> on_progress;

  usecases::BackupRestoreOutcome Execute(const Context& ctx, const usecases::BackupRestoreRequest& req) override {
    usecases::BackupRestoreRequest hooked = req;
    hooked.Progress = [this, outer = req.Progress](const models::BackupProgress& p) {
      if (on_progress) on_progress(p);
      if (outer) outer(p);
    };
    return inner_->Execute(ctx, hooked);
  }

 private:
  const std::shared_ptr<usecases::IBackupRestoreUseCase> inner_;
};

class PresenterRestoreRig : public usecases::backuptest::RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto gate = c().BuildLibraryAccessReadUseCase();
    ASSERT_TRUE(gate->Execute(ctx()).ok());
    ASSERT_TRUE(gate->Repository().Replace(ctx(), 1, h_.Keys).ok());
    ASSERT_FALSE(gate->Accept([](bool, const models::MasterKey&) { return Error(); }, h_.Master));
    keys_read_ =
        std::make_shared<SwitchableKeyRead>(std::make_shared<usecases::BackupKeyReadUseCase>(gate, crypto_.kek));

    AddPhoto("a.jpg", 1);
    AddPhoto("2024/b.jpg", 2);
    AddPhoto("2024/x/c.jpg", 3);
    for (size_t i = 0; i < extra_photos_.size(); ++i) AddPhoto(extra_photos_[i], 10 + static_cast<int>(i));
    Scan();
    multi_ = Multi();
    Backup(multi_);
    dest_ = tmp_.path() / "restored";
    catalog_uc_ = std::make_shared<HookedCatalogUseCase>(
        std::make_shared<usecases::BackupRestoreCatalogUseCase>(usecases::BackupRestoreCatalogUseCase::Deps{
            multi_, Loader(multi_), c().BuildFsAdapter(), c().BuildAlbumRepository(), c().BuildPhotoRepository()}));
    restore_uc_ =
        std::make_shared<HookedRestoreUseCase>(std::make_shared<usecases::BackupRestoreUseCase>(Restorer(multi_)));
    presenter_ = std::make_shared<BackupPresenter>(Deps());
  }

  // More photos of the backed-up album, for a fixture to set before SetUp.
  std::vector<std::string> extra_photos_;

  BackupPresenterDeps Deps() {
    BackupPresenterDeps d;
    d.access.Operation = operation_;
    d.access.Keys = keys_read_;
    d.access.Manifest = Loader(multi_);
    d.access.GoogleOAuth = drive_oauth_;
    d.access.Dropbox = dropbox_;
    d.access.DropboxOAuth = dropbox_oauth_;
    d.access.Multi = multi_;
    d.access.State = c().BuildAppStateRepository();
    d.access.Catalog = catalog_uc_;
    d.storage = drive_;
    d.mediaSync = std::make_shared<usecases::BackupMediaSyncUseCase>(Sync(multi_));
    d.snapshotCreate =
        std::make_shared<usecases::BackupSnapshotCreateUseCase>(usecases::BackupSnapshotCreateUseCase::Deps{
            c().BuildAlbumRepository(), c().BuildPhotoRepository(), c().BuildPersonRepository(),
            c().BuildFaceRepository(), c().BuildFaceRejectionRepository(), docs_, multi_, clock_});
    d.log = log_.logger();
    d.restore = restore_uc_;
    return d;
  }

  // Another account signed in on this computer: the library protected by
  // the keys of `h` instead, and unlocked. The backup stays the first one's.
  void ProtectLibraryWith(const testing::AccountKeyHierarchy& h) {
    auto gate = c().BuildLibraryAccessReadUseCase();
    Result<models::LibraryAccess> now = gate->Execute(ctx());
    ASSERT_TRUE(now.ok()) << now.error().Message();
    ASSERT_TRUE(gate->Repository().Replace(ctx(), now->Generation, h.Keys).ok());
    ASSERT_FALSE(gate->Accept([](bool, const models::MasterKey&) { return Error(); }, h.Master));
  }

  // Neither provider keeps a snapshot any more; objects stay.
  void DropStoredManifests() {
    {
      std::lock_guard l(drive_server_.mu);
      std::string folder;
      for (const auto& f : drive_server_.files)
        if (f.name == "manifests" && f.mime == "application/vnd.google-apps.folder") folder = f.id;
      std::erase_if(drive_server_.files, [&](const auto& f) { return !folder.empty() && f.parent == folder; });
    }
    std::lock_guard l(dropbox_server_.mu);
    std::erase_if(dropbox_server_.files, [](const auto& e) { return e.first.starts_with("/manifests/"); });
  }
  void DisconnectProviders() {
    for (auto* oauth : {drive_oauth_.get(), dropbox_oauth_.get()}) {
      std::lock_guard l(oauth->mu);
      oauth->token.clear();
    }
  }
  // Flips one byte of the stored object of the file at `rel` at both providers.
  void DamageObjectOf(const models::BackupRestoreCatalog& catalog, const std::string& rel) {
    const models::BackupRestoreFile* f = FileAt(catalog, rel);
    ASSERT_NE(f, nullptr) << rel;
    const models::BackupRestoreCandidate& cand = f->Candidates.front();
    Result<models::BackupManifest> m =
        usecases::OpenManifest(*docs_, catalog.Sources[cand.Source].Sealed, keys_.Epochs);
    ASSERT_TRUE(m.ok()) << m.error().Message();
    const std::string id = m->Objects[cand.Object].ID;
    std::string stored = DriveObjects().at(id);
    stored[stored.size() / 2] ^= 1;
    {
      std::lock_guard l(drive_server_.mu);
      for (auto& file : drive_server_.files)
        if (file.name == id) file.data = stored;
    }
    std::lock_guard l(dropbox_server_.mu);
    dropbox_server_.files["/objects/" + id].data = stored;
  }
  std::string Original(const std::string& rel) { return usecases::backuptest::RestoreFileBytes(album_dir_ / rel); }

  // A backup on a thread of its own that waits for the operation lock the
  // test holds: the presenter shows it running until the test cancels it and
  // lets the lock go with `release`.
  struct WaitingBackup {
    adapters::UnlockFunc release;
    std::future<Result<BackupRunOutcome>> run;
  };
  void StartWaitingBackup(WaitingBackup& backup) {
    Result<adapters::UnlockFunc> held = operation_->Lock(ctx());
    ASSERT_TRUE(held.ok());
    backup.release = *held;
    // Shared with the change callback, which outlives this call.
    struct Seen {
      std::mutex mu;
      std::condition_variable cv;
      bool running = false;
    };
    auto seen = std::make_shared<Seen>();
    presenter_->OnChanged([presenter = presenter_.get(), seen] {
      std::lock_guard l(seen->mu);
      seen->running = seen->running || presenter->View().State == BackupStateRunning;
      seen->cv.notify_all();
    });
    backup.run = std::async(std::launch::async, [this] { return presenter_->RunBackup(ctx(), "1.0.0", false); });
    std::unique_lock l(seen->mu);
    seen->cv.wait(l, [&] { return seen->running; });
  }

  std::shared_ptr<adapters::AsyncAdapter> operation_ = std::make_shared<adapters::AsyncAdapter>();
  std::shared_ptr<SwitchableKeyRead> keys_read_;
  std::shared_ptr<adapters::MultiBackupStorageAdapter> multi_;
  std::shared_ptr<HookedCatalogUseCase> catalog_uc_;
  std::shared_ptr<HookedRestoreUseCase> restore_uc_;
  std::filesystem::path dest_;
  std::shared_ptr<BackupPresenter> presenter_;
};

// A rig whose restores fetch one file at a time: a cancel made at one
// file's progress then finds the next files not yet begun. A cancel while
// several files are under way is the restore use case's own to test.
template <class Rig>
class OneAtATime : public Rig {
 public:
  OneAtATime() { this->restores_at_once_ = 1; }
};

}  // namespace hollvane::features::cloud_backup::restoretest
