// Snapshots at the storage that this computer's keys cannot open, over a
// real backup of three photos at both fake providers.
//
// - A later account on the storage an earlier one backed up to: account B
//   on the same computer (its own keys protect the library now) over the
//   same Google Drive and Dropbox. B is never locked out and never silently
//   writes over A's backup: it is told what is there, and only a
//   replacement it confirmed, with its keys confirmed current by a fresh
//   account read, deletes A's snapshots before B's own backup, which then
//   restores byte for byte.
// - One account on two computers: the other computer rotates the keys and
//   re-seals every snapshot at the new epoch while this one still holds the
//   old keys. This computer is told of the key change, never of another
//   account's backup, and deletes nothing; once it has the new keys its
//   backups go on beside the re-sealed ones.
// - This account's own snapshot with a damaged header (epoch, wrap nonce,
//   wrapped key, nonce prefix): reported as damage and kept.
//
// The account read behind the fresh confirmation is the real account
// presenter over a read whose answer the test sets as the service would
// give it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_manifest_rekey_use_case.h"
#include "core/usecases/backup/backup_other_account.h"
#include "core/usecases/backup/backup_own_snapshots.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "services/desktop/features/cloud_backup/model/backup_keys_confirm.h"
#include "services/desktop/features/cloud_backup/model/backup_presenter.h"
#include "services/desktop/features/cloud_backup/model/backup_restore_rig_for_test.h"
#include "services/desktop/features/cloud_backup/model/restore_browser_model.h"

namespace hollvane::features::cloud_backup {
namespace {

using restoretest::PresenterRestoreRig;

// The account as the service describes it to this computer on each read.
class ServiceAccountRead final : public usecases::IAccountReadUseCase {
 public:
  usecases::AccountInfoOutcome Execute(const Context&) override {
    std::lock_guard l(mu_);
    ++reads_;
    return outcome_;
  }
  // Account `id` at key epoch `epoch`, read by a computer that holds the
  // master key of epoch `held`.
  void Answer(int64_t id, uint32_t epoch, uint32_t held) {
    usecases::AccountInfoOutcome out;
    out.Info.ID = id;
    out.Info.Handle = "ann.lee";
    out.Info.KeyVersion = models::KeyVersion{epoch, static_cast<int64_t>(epoch)};
    out.Info.Status.SignedIn = true;
    out.Info.Status.Kept = true;
    out.Info.Status.Unlocked = epoch == held;
    out.Info.Status.EpochMismatch = epoch > held;
    out.Info.Status.MismatchEpoch = epoch > held ? epoch : 0;
    std::lock_guard l(mu_);
    outcome_ = out;
  }
  // The service cannot be reached.
  void Unreachable() {
    usecases::AccountInfoOutcome out;
    out.Info.Status.SignedIn = true;
    out.Err = errors::New("dial tcp: connection refused");
    std::lock_guard l(mu_);
    outcome_ = out;
  }
  int Reads() {
    std::lock_guard l(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  usecases::AccountInfoOutcome outcome_;  // guarded by mu_
  int reads_ = 0;                         // guarded by mu_
};

class StoredSnapshotsRig : public PresenterRestoreRig {
 protected:
  void SetUp() override {
    PresenterRestoreRig::SetUp();
    if (HasFatalFailure()) return;
    service_->Answer(kAccount, 1, 1);
    UsePresenter();
  }
  // The presenter as the shell builds it: its confirmation reads the account.
  void UsePresenter() {
    BackupPresenterDeps d = Deps();
    d.confirmKeys = ConfirmKeysWith(account_);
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
  // An offer naming every stored snapshot file: what the view of an
  // earlier read, or a forged one, would hand a replacement.
  OtherAccountBackup EverySnapshot() {
    OtherAccountBackup all;
    for (const std::shared_ptr<adapters::ICloudStorageProvider>& p : multi_->Providers()) {
      std::vector<adapters::BackupManifestInfo> listed;
      EXPECT_FALSE(p->ListManifests(ctx(), listed));
      all.Providers.push_back(p->ProviderID());
      for (const adapters::BackupManifestInfo& info : listed) all.Files.emplace_back(p->ProviderID(), info.ID);
    }
    return all;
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
  std::map<uint32_t, models::Key> EpochsOf(const testing::AccountKeyHierarchy& h) {
    Result<usecases::BackupKeys> keys = usecases::BackupKeysFromSet(*crypto_.kek, h.Keys, h.Master);
    EXPECT_TRUE(keys.ok()) << (keys.ok() ? "" : keys.error().Message());
    return keys.ok() ? keys->Epochs : std::map<uint32_t, models::Key>{};
  }
  // Every file that `files` (as StoredFiles names them) holds gets its bytes back.
  void PutBack(const std::map<std::string, std::string>& files) {
    {
      std::lock_guard l(drive_server_.mu);
      for (auto& f : drive_server_.files)
        if (auto it = files.find("gdrive:" + f.parent + "/" + f.name); it != files.end()) f.data = it->second;
    }
    std::lock_guard l(dropbox_server_.mu);
    for (auto& [path, file] : dropbox_server_.files)
      if (auto it = files.find("dropbox:" + path); it != files.end()) file.data = it->second;
  }
  // Changes the stored bytes of the newest snapshot at the providers named.
  void EditNewest(const std::function<void(std::string&)>& edit, bool at_drive, bool at_dropbox) {
    std::vector<adapters::BackupManifestInfo> listed;
    if (at_drive) {
      ASSERT_FALSE(drive_->ListManifests(ctx(), listed));
      ASSERT_FALSE(listed.empty());
      std::lock_guard l(drive_server_.mu);
      for (auto& f : drive_server_.files)
        if (f.id == listed.front().ID) edit(f.data);
    }
    if (at_dropbox) {
      ASSERT_FALSE(dropbox_->ListManifests(ctx(), listed));
      ASSERT_FALSE(listed.empty());
      std::lock_guard l(dropbox_server_.mu);
      for (auto& [path, file] : dropbox_server_.files)
        if (path == listed.front().ID) edit(file.data);
    }
  }

  std::shared_ptr<ServiceAccountRead> service_ = std::make_shared<ServiceAccountRead>();
  std::shared_ptr<entities::account::AccountPresenter> account_ =
      std::make_shared<entities::account::AccountPresenter>(service_);
};

class LaterAccountOnTheStorage : public StoredSnapshotsRig {
 protected:
  // Account A is gone; B registered anew (its own keys, the next id) and
  // signed in here, so the library is protected by B's keys.
  void SignInLaterAccount() {
    later_ = testing::MakeAccountKeyHierarchy(crypto_, "later account password", kAccount + 1);
    ASSERT_NO_FATAL_FAILURE(ProtectLibraryWith(later_));
    service_->Answer(kAccount + 1, 1, 1);
  }

  testing::AccountKeyHierarchy later_;
};

// A session that ended (the account deleted or signed out on another
// computer) is said as such: the user is to sign in again, not to check a
// connection that works.
TEST(BackupKeysVerdictTest, AnEndedSessionAsksForASignInAndAFailedReadForTheConnection) {
  struct Case {
    const char* name;
    bool expired, offline, failed;
    bool sign_in;  // the error names a sign-in as the way on
  };
  const Case cases[] = {
      {"session ended", true, false, false, true},
      {"account not checked", false, true, false, false},
      {"read failed", false, false, true, false},
  };
  for (const Case& c : cases) {
    entities::account::AccountView view;
    view.Expired = c.expired;
    view.Offline = c.offline;
    view.Failed = c.failed;
    const Error err = BackupKeysVerdict(view, 7, 1);
    EXPECT_TRUE(errors::Is(err, ErrBackupKeysUnconfirmed)) << c.name;
    EXPECT_EQ(errors::Is(err, consts::ErrAccountLocked), c.sign_in) << c.name;
  }
}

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
  EXPECT_EQ(view.OtherBackup->SnapshotsAt("gdrive"), 1);
  EXPECT_EQ(view.OtherBackup->SnapshotsAt("dropbox"), 1);
  EXPECT_FALSE(IsZero(view.OtherBackup->LatestAt));
  EXPECT_FALSE(view.LastSnapshot.has_value()) << "A's snapshot is not B's last backup";
  EXPECT_EQ(StoredFiles(), before) << "nothing written, nothing deleted";

  // B's restore names the cause too.
  Result<models::BackupRestoreCatalog> catalog = presenter_->PrepareCatalog(ctx(), dest_.string());
  ASSERT_FALSE(catalog.ok());
  EXPECT_TRUE(errors::Is(catalog.error(), consts::ErrBackupOtherAccount)) << catalog.error().Message();
  EXPECT_EQ(RestoreNoticeState(catalog.error()), "other-account");

  // While a fresh read cannot confirm the account's keys, nothing goes.
  service_->Unreachable();
  const int reads = service_->Reads();
  Result<BackupRunOutcome> unconfirmed = presenter_->ReplaceOtherBackup(ctx(), "1.0.0", *view.OtherBackup);
  ASSERT_FALSE(unconfirmed.ok());
  EXPECT_TRUE(errors::Is(unconfirmed.error(), ErrBackupKeysUnconfirmed)) << unconfirmed.error().Message();
  EXPECT_GT(service_->Reads(), reads) << "read afresh, not taken from an earlier view";
  EXPECT_EQ(StoredFiles(), before);

  // The confirmed replacement: A's snapshots go, B's backup is made.
  service_->Answer(kAccount + 1, 1, 1);
  Result<BackupRunOutcome> replaced = presenter_->ReplaceOtherBackup(ctx(), "1.0.0", *view.OtherBackup);
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  const std::map<std::string, Snapshots> want = {{"gdrive", {1, 0}}, {"dropbox", {1, 0}}};
  EXPECT_EQ(SnapshotsAt(EpochsOf(later_)), want);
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
  presenter_->Refresh(ctx());
  ASSERT_TRUE(presenter_->View().OtherBackup.has_value());
  ASSERT_TRUE(presenter_->ReplaceOtherBackup(ctx(), "1.0.0", *presenter_->View().OtherBackup).ok());
  // One byte of B's snapshot body flipped at both providers.
  EditNewest([](std::string& data) { data[data.size() - 3] ^= 1; }, true, true);
  const std::map<std::string, std::string> before = StoredFiles();

  Result<BackupRunOutcome> run = presenter_->RunBackup(ctx(), "1.0.0", false);
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(errors::Is(run.error(), consts::ErrBackupDecryption)) << run.error().Message();
  EXPECT_FALSE(errors::Is(run.error(), consts::ErrBackupOtherAccount)) << run.error().Message();
  EXPECT_FALSE(presenter_->View().OtherBackup.has_value());

  // A replacement asked for anyway keeps B's own snapshot, however damaged.
  Result<BackupRunOutcome> replaced = presenter_->ReplaceOtherBackup(ctx(), "1.0.0", EverySnapshot());
  ASSERT_FALSE(replaced.ok());
  EXPECT_FALSE(errors::Is(replaced.error(), consts::ErrBackupOtherAccount)) << replaced.error().Message();
  EXPECT_EQ(StoredFiles(), before);
}

// The other computer's key rotation: a new master at epoch 2 with the old
// one wrapped under it, every stored snapshot re-sealed at epoch 2 by the
// rotation's own re-keying (over the same fake providers, with its own
// library database).
class OneAccountOnTwoComputers : public StoredSnapshotsRig {
 protected:
  testing::AccountKeyHierarchy RotateElsewhere() {
    testing::AccountKeyHierarchy next = h_;
    next.Master = {crypto_.kek->NewMasterKey(), 2};
    Result<adapters::e2e::SecretsUnwrap> secrets = crypto_.kek->UnwrapAccountSecrets(h_.Keys.Secrets, h_.Master.Key);
    EXPECT_TRUE(secrets.ok());
    next.Keys.KeyEpoch = 2;
    next.Keys.KeysRevision = h_.Keys.KeysRevision + 1;
    next.Keys.Password = *crypto_.kek->WrapMasterWithPassword(next.Master.Key, 2, h_.Password);
    next.Keys.Secrets = crypto_.kek->WrapAccountSecrets(secrets->Secrets, 2, next.Master.Key);
    Result<models::Key> recovery = crypto_.bip39->ParsePhrase(h_.Phrase);
    EXPECT_TRUE(recovery.ok());
    if (recovery.ok()) next.Keys.Recovery = crypto_.kek->WrapMasterWithRecovery(next.Master.Key, 2, *recovery);
    next.Keys.PreviousMaster = crypto_.kek->WrapPreviousMasterV2(h_.Master.Key, next.Master.Key);
    testing::TempDir other_home;
    testing::MigratedContainer other = testing::NewMigratedContainer(other_home.path() / "library.db", log_);
    EXPECT_NE(other.db, nullptr);
    usecases::BackupManifestRekeyUseCase rekey({other.container->BuildAppStateRepository(), multi_, docs_, crypto_.kek});
    const Error err = rekey.Execute(ctx(), next.Keys, next.Master);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_FALSE(other.db->Close());
    return next;
  }
};

TEST_F(OneAccountOnTwoComputers, AKeyChangeElsewhereIsToldAndNoSnapshotOfTheAccountIsDeleted) {
  // This computer backs up once more under the first keys.
  ASSERT_TRUE(presenter_->RunBackup(ctx(), "1.0.0", false).ok());
  const testing::AccountKeyHierarchy next = RotateElsewhere();
  ASSERT_EQ(SnapshotsAt(EpochsOf(next)), (std::map<std::string, Snapshots>{{"gdrive", {2, 0}}, {"dropbox", {2, 0}}}));
  service_->Answer(kAccount, 2, 1);
  const std::map<std::string, std::string> before = StoredFiles();

  // The page offers nothing; the account shows the key change, whose dialog
  // takes the new keys.
  presenter_->Refresh(ctx());
  EXPECT_FALSE(presenter_->View().OtherBackup.has_value());
  EXPECT_TRUE(account_->View().Account.Status.EpochMismatch);
  EXPECT_EQ(account_->View().Account.Status.MismatchEpoch, 2u);

  // A run is told of the key change, never of another account's backup.
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic" : "manual");
    Result<BackupRunOutcome> run = presenter_->RunBackup(ctx(), "1.0.0", automatic);
    ASSERT_FALSE(run.ok());
    EXPECT_TRUE(errors::Is(run.error(), ErrBackupKeysChangedElsewhere)) << run.error().Message();
    EXPECT_FALSE(errors::Is(run.error(), consts::ErrBackupOtherAccount)) << run.error().Message();
    EXPECT_FALSE(presenter_->View().OtherBackup.has_value());
  }
  // A replacement of every snapshot, as an offer shown before the key
  // change would have named them, deletes none.
  Result<BackupRunOutcome> replaced = presenter_->ReplaceOtherBackup(ctx(), "1.0.0", EverySnapshot());
  ASSERT_FALSE(replaced.ok());
  EXPECT_TRUE(errors::Is(replaced.error(), ErrBackupKeysChangedElsewhere)) << replaced.error().Message();
  EXPECT_EQ(StoredFiles(), before);

  // With the new keys taken here, the backup goes on beside the re-sealed
  // snapshots, and every one of them opens.
  ASSERT_NO_FATAL_FAILURE(ProtectLibraryWith(next));
  service_->Answer(kAccount, 2, 2);
  Result<BackupRunOutcome> run = presenter_->RunBackup(ctx(), "1.0.0", false);
  ASSERT_TRUE(run.ok()) << run.error().Message();
  EXPECT_EQ(SnapshotsAt(EpochsOf(next)), (std::map<std::string, Snapshots>{{"gdrive", {3, 0}}, {"dropbox", {3, 0}}}));
  EXPECT_FALSE(presenter_->View().OtherBackup.has_value());
}

// This account's newest snapshot, made by this computer, with one field of
// its header changed at both providers so that its key no longer unwraps.
class DamagedOwnSnapshot : public StoredSnapshotsRig {};

TEST_F(DamagedOwnSnapshot, IsReportedAsDamageAndKept) {
  ASSERT_TRUE(presenter_->RunBackup(ctx(), "1.0.0", false).ok());
  const std::map<std::string, std::string> intact = StoredFiles();
  std::shared_ptr<repositories::IAppStateRepository> state = c().BuildAppStateRepository();
  const Result<repositories::AppStateValue> record = state->Get(ctx(), usecases::OwnSnapshotsKey(kAccount));
  ASSERT_TRUE(record.ok() && record->found) << "this computer recorded its snapshots";
  const struct {
    const char* field;
    size_t at;
    std::vector<uint8_t> bytes;  // written over the field's first bytes; one byte is flipped when empty
    bool forget_record;          // this computer's record of its snapshots is gone too
  } cases[] = {
      {"epoch field, to an epoch never held", 6, {0, 0, 0, 7}, false},
      {"epoch field, to zero, with no record", 6, {0, 0, 0, 0}, true},
      {"wrap nonce", 10, {}, false},
      {"wrapped key", 30, {}, false},
      {"nonce prefix", 72, {}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.field);
    if (tc.forget_record) ASSERT_FALSE(state->Set(ctx(), usecases::OwnSnapshotsKey(kAccount), ""));
    EditNewest(
        [&](std::string& data) {
          if (tc.bytes.empty()) {
            data[tc.at] ^= 0x40;
          } else {
            for (size_t i = 0; i < tc.bytes.size(); ++i) data[tc.at + i] = static_cast<char>(tc.bytes[i]);
          }
        },
        true, true);
    const std::map<std::string, std::string> damaged = StoredFiles();
    ASSERT_NE(damaged, intact);

    presenter_->Refresh(ctx());
    EXPECT_FALSE(presenter_->View().OtherBackup.has_value()) << "not offered for replacing";
    Result<BackupRunOutcome> run = presenter_->RunBackup(ctx(), "1.0.0", false);
    ASSERT_FALSE(run.ok());
    EXPECT_TRUE(errors::Is(run.error(), usecases::ErrBackupSnapshotDamaged)) << run.error().Message();
    EXPECT_FALSE(errors::Is(run.error(), consts::ErrBackupOtherAccount)) << run.error().Message();
    Result<BackupRunOutcome> replaced = presenter_->ReplaceOtherBackup(ctx(), "1.0.0", EverySnapshot());
    ASSERT_FALSE(replaced.ok());
    EXPECT_TRUE(errors::Is(replaced.error(), usecases::ErrBackupSnapshotDamaged)) << replaced.error().Message();
    EXPECT_EQ(StoredFiles(), damaged) << "kept";

    // Put back for the next case, with this computer's record as it was.
    PutBack(intact);
    ASSERT_EQ(StoredFiles(), intact);
    ASSERT_FALSE(state->Set(ctx(), usecases::OwnSnapshotsKey(kAccount), record->value));
  }
}

// A copy damaged at one provider while the other holds it whole: known by
// the whole copy even when this computer never recorded it, and kept.
TEST_F(DamagedOwnSnapshot, ACopyDamagedAtOneProviderIsKnownByTheWholeOne) {
  ASSERT_TRUE(presenter_->RunBackup(ctx(), "1.0.0", false).ok());
  ASSERT_FALSE(c().BuildAppStateRepository()->Set(ctx(), usecases::OwnSnapshotsKey(kAccount), ""));
  EditNewest([](std::string& data) { data[40] ^= 0x01; }, false, true);
  const std::map<std::string, std::string> damaged = StoredFiles();
  ASSERT_TRUE(presenter_->ReplaceOtherBackup(ctx(), "1.0.0", EverySnapshot()).ok())
      << "the newest opens at Google Drive, and a backup is made";
  std::map<std::string, std::string> now = StoredFiles();
  for (const auto& [name, bytes] : damaged) {
    ASSERT_EQ(now.count(name), 1u) << name << " was deleted";
    if (name.find("/manifests/") != std::string::npos) EXPECT_EQ(now.at(name), bytes) << name;
  }
}

}  // namespace
}  // namespace hollvane::features::cloud_backup
