// A later account on the storage an earlier one backed up to: account A's
// backup of three photos at both fake providers, then account B on the same
// computer (its own keys protect the library now) over the same Google Drive
// and Dropbox. B is never locked out and never silently writes over A's
// backup: it is told what is there, and only a replacement it confirmed
// deletes A's snapshots before B's own backup, which then restores byte for
// byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "services/desktop/features/cloud_backup/model/backup_presenter.h"
#include "services/desktop/features/cloud_backup/model/backup_restore_rig_for_test.h"
#include "services/desktop/features/cloud_backup/model/restore_browser_model.h"

namespace hollvane::features::cloud_backup {
namespace {

using restoretest::PresenterRestoreRig;

class LaterAccountOnTheStorage : public PresenterRestoreRig {
 protected:
  // Account A is gone; B registered anew (its own keys, the next id) and
  // signed in here, so the library is protected by B's keys.
  void SignInLaterAccount() {
    later_ = testing::MakeAccountKeyHierarchy(crypto_, "later account password", kAccount + 1);
    ASSERT_NO_FATAL_FAILURE(ProtectLibraryWith(later_));
    BackupPresenterDeps d = Deps();
    d.keysCurrent = [this] { return keys_current_; };
    presenter_ = std::make_shared<BackupPresenter>(std::move(d));
  }

  // Every file at both fake providers, by provider and name.
  std::map<std::string, std::string> StoredFiles() {
    std::map<std::string, std::string> out;
    {
      std::lock_guard l(drive_server_.mu);
      for (const auto& f : drive_server_.files) out["gdrive:" + f.parent + "/" + f.name] = f.data;
    }
    std::lock_guard l(dropbox_server_.mu);
    for (const auto& [path, file] : dropbox_server_.files) out["dropbox:" + path] = file.data;
    return out;
  }
  // The snapshot files at each provider, opened with `epochs`: how many
  // open and how many do not.
  struct Snapshots {
    int opening = 0, other = 0;
    friend bool operator==(const Snapshots&, const Snapshots&) = default;
  };
  std::map<std::string, Snapshots> SnapshotsAt(const std::map<uint32_t, models::Key>& epochs) {
    std::map<std::string, Snapshots> out;
    for (const std::shared_ptr<adapters::ICloudStorageProvider>& p : multi_->Providers()) {
      std::vector<adapters::BackupManifestInfo> listed;
      EXPECT_FALSE(p->ListManifests(ctx(), listed));
      for (const adapters::BackupManifestInfo& info : listed) {
        Result<adapters::ClosableByteSource> stream = p->ReadManifest(ctx(), info.ID);
        EXPECT_TRUE(stream.ok());
        if (!stream.ok()) continue;
        Result<models::Bytes> sealed = usecases::ReadSealedManifest(**stream);
        EXPECT_TRUE(sealed.ok());
        if (!sealed.ok()) continue;
        (usecases::OpenManifest(*docs_, *sealed, epochs).ok() ? out[p->ProviderID()].opening
                                                               : out[p->ProviderID()].other)++;
      }
    }
    return out;
  }
  std::map<uint32_t, models::Key> LaterEpochs() {
    Result<usecases::BackupKeys> keys = usecases::BackupKeysFromSet(*crypto_.kek, later_.Keys, later_.Master);
    EXPECT_TRUE(keys.ok());
    return keys.ok() ? keys->Epochs : std::map<uint32_t, models::Key>{};
  }

  testing::AccountKeyHierarchy later_;
  bool keys_current_ = true;
};

TEST_F(LaterAccountOnTheStorage, BacksUpOnlyAfterAConfirmedReplacementAndRestoresItsOwnBackup) {
  ASSERT_NO_FATAL_FAILURE(SignInLaterAccount());
  const std::map<std::string, std::string> before = StoredFiles();
  const std::map<std::string, std::string> drive_objects = DriveObjects(), dropbox_objects = DropboxObjects();
  ASSERT_EQ(drive_objects.size(), 3u);

  // B's first backup: refused, the cause named, what is there shown.
  presenter_->Refresh(ctx());
  ASSERT_TRUE(presenter_->View().OtherBackup.has_value()) << "the page says so before any run";
  Result<BackupRunOutcome> refused = presenter_->RunBackup(ctx(), "1.0.0", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(errors::Is(refused.error(), consts::ErrBackupOtherAccount)) << refused.error().Message();
  const BackupView view = presenter_->View();
  ASSERT_TRUE(view.OtherBackup.has_value());
  EXPECT_EQ(view.OtherBackup->Providers, (std::vector<std::string>{"gdrive", "dropbox"}));
  EXPECT_FALSE(IsZero(view.OtherBackup->LatestAt));
  EXPECT_FALSE(view.LastSnapshot.has_value()) << "A's snapshot is not B's last backup";
  EXPECT_EQ(StoredFiles(), before) << "nothing written, nothing deleted";

  // B's restore names the cause too.
  Result<models::BackupRestoreCatalog> catalog = presenter_->PrepareCatalog(ctx(), dest_.string());
  ASSERT_FALSE(catalog.ok());
  EXPECT_TRUE(errors::Is(catalog.error(), consts::ErrBackupOtherAccount)) << catalog.error().Message();
  EXPECT_EQ(RestoreNoticeState(catalog.error()), "other-account");

  // While the account's keys here are not confirmed current, nothing goes.
  keys_current_ = false;
  Result<BackupRunOutcome> unconfirmed = presenter_->ReplaceOtherBackup(ctx(), "1.0.0");
  ASSERT_FALSE(unconfirmed.ok());
  EXPECT_TRUE(errors::Is(unconfirmed.error(), ErrBackupKeysUnconfirmed)) << unconfirmed.error().Message();
  EXPECT_EQ(StoredFiles(), before);

  // The confirmed replacement: A's snapshots go, B's backup is made.
  keys_current_ = true;
  Result<BackupRunOutcome> replaced = presenter_->ReplaceOtherBackup(ctx(), "1.0.0");
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  const std::map<std::string, Snapshots> want = {{"gdrive", {1, 0}}, {"dropbox", {1, 0}}};
  EXPECT_EQ(SnapshotsAt(LaterEpochs()), want);
  EXPECT_FALSE(presenter_->View().OtherBackup.has_value());
  EXPECT_TRUE(presenter_->View().LastSnapshot.has_value());
  // A's encrypted photo files are left where they were, beside B's.
  for (const auto& [stored, objects_before] :
       {std::pair{DriveObjects(), drive_objects}, std::pair{DropboxObjects(), dropbox_objects}}) {
    EXPECT_EQ(stored.size(), 2 * objects_before.size());
    for (const auto& [id, data] : objects_before) {
      ASSERT_EQ(stored.count(id), 1u) << id;
      EXPECT_EQ(stored.at(id), data) << id;
    }
  }

  // B's own backup brings the photos back.
  presenter_->ResetCatalog();
  catalog = presenter_->PrepareCatalog(ctx(), dest_.string());
  ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
  const std::vector<std::string> ids = SelectedIDs(*catalog);
  ASSERT_EQ(ids.size(), 3u);
  usecases::BackupRestoreOutcome out = presenter_->RestoreFiles(ctx(), ids, {});
  ASSERT_FALSE(out.Err) << out.Err.Message();
  for (const char* rel : {"a.jpg", "2024/b.jpg", "2024/x/c.jpg"})
    EXPECT_EQ(usecases::backuptest::RestoreFileBytes(dest_ / "Pictures" / rel), Original(rel)) << rel;
}

TEST_F(LaterAccountOnTheStorage, AnAlteredSnapshotOfThisAccountIsNotTakenForAnotherAccountsNorReplaced) {
  ASSERT_NO_FATAL_FAILURE(SignInLaterAccount());
  keys_current_ = true;
  ASSERT_TRUE(presenter_->ReplaceOtherBackup(ctx(), "1.0.0").ok());
  // One byte of B's snapshot body flipped at both providers.
  {
    std::lock_guard l(drive_server_.mu);
    std::string folder;
    for (const auto& f : drive_server_.files)
      if (f.name == "manifests" && f.mime == "application/vnd.google-apps.folder") folder = f.id;
    for (auto& f : drive_server_.files)
      if (f.parent == folder) f.data[f.data.size() - 3] ^= 1;
  }
  {
    std::lock_guard l(dropbox_server_.mu);
    for (auto& [path, file] : dropbox_server_.files)
      if (path.starts_with("/manifests/")) file.data[file.data.size() - 3] ^= 1;
  }
  const std::map<std::string, std::string> before = StoredFiles();

  Result<BackupRunOutcome> run = presenter_->RunBackup(ctx(), "1.0.0", false);
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(errors::Is(run.error(), consts::ErrBackupDecryption)) << run.error().Message();
  EXPECT_FALSE(errors::Is(run.error(), consts::ErrBackupOtherAccount)) << run.error().Message();
  EXPECT_FALSE(presenter_->View().OtherBackup.has_value());

  // A replacement asked for anyway keeps B's own snapshot, however damaged.
  Result<BackupRunOutcome> replaced = presenter_->ReplaceOtherBackup(ctx(), "1.0.0");
  ASSERT_FALSE(replaced.ok());
  EXPECT_FALSE(errors::Is(replaced.error(), consts::ErrBackupOtherAccount)) << replaced.error().Message();
  EXPECT_EQ(StoredFiles(), before);
}

}  // namespace
}  // namespace hollvane::features::cloud_backup
