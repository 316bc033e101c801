// BackupPresenter: the view model behind the backup settings section, and
// the one place where a backup run is carried out. It keeps a BackupView
// (provider connections and e-mails, the last snapshot's summary, run
// state, progress and error), connects and disconnects the storage
// providers through their OAuth adapters, and runs one backup at a time:
// backup keys, trusted sequence and latest manifest, media sync, snapshot,
// and finally raising the trusted sequence.
//
// Thread safety: every call is safe from any thread. Refresh, Connect*,
// Disconnect* and RunBackup block on the network and run on background
// tasks. A read-write lock guards the view, the listeners and the running
// run's cancel function; no other lock is taken while it is held. Listeners
// run after it is released, on the task that made the change, so a listener
// that touches widgets moves to the UI thread itself.
//
// Runs are serialised twice: here (a second run is refused with
// ErrBackupAlreadyRunning while one is active) and, across backup, restore
// and re-keying, by the backup operation lock, which a run waits for with
// its own cancellable context.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/adapters/account/oauth_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/usecases/backup/backup_key_read_use_case.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_media_sync_use_case.h"
#include "core/usecases/backup/backup_snapshot_create_use_case.h"
#include "core/usecases/backup/backup_unchanged_use_case.h"
#include "services/desktop/features/cloud_backup/model/backup_run_record.h"
#include "services/desktop/features/cloud_backup/model/backup_view.h"

namespace hollvane::usecases {
class IBackupRestoreCatalogUseCase;
class IBackupRestoreUseCase;
class IBackupRestorePreviewUseCase;
struct BackupRestoreOutcome;
}  // namespace hollvane::usecases

namespace hollvane::features::cloud_backup {

// Every field may be null; what each absence means is said at the call
// that needs it.
struct BackupAccess {
  std::shared_ptr<adapters::IAsyncAdapter> Operation;  // the backup operation lock
  std::shared_ptr<usecases::IBackupKeyReadUseCase> Keys;
  std::shared_ptr<usecases::IBackupRestoreManifestLoadUseCase> Manifest;
  std::shared_ptr<adapters::IOAuthAdapter> GoogleOAuth;
  std::shared_ptr<adapters::IDropboxStorageAdapter> Dropbox;
  std::shared_ptr<adapters::IOAuthAdapter> DropboxOAuth;
  std::shared_ptr<adapters::IMultiBackupStorageAdapter> Multi;
  std::shared_ptr<repositories::IAppStateRepository> State;
  std::shared_ptr<usecases::IBackupRestoreCatalogUseCase> Catalog;
};

struct BackupPresenterDeps {
  BackupAccess access;
  // The Google Drive provider; lists manifests when no Multi is set.
  std::shared_ptr<adapters::IGoogleDriveStorageAdapter> storage;
  std::shared_ptr<usecases::IBackupMediaSyncUseCase> mediaSync;
  std::shared_ptr<usecases::IBackupSnapshotCreateUseCase> snapshotCreate;
  // Lets an automatic run on an unchanged library skip the sync and the
  // snapshot without opening the newest snapshot; may be null.
  std::shared_ptr<usecases::IBackupUnchangedUseCase> unchanged;
  std::shared_ptr<adapters::ILoggerAdapter> log;  // may be null
  std::shared_ptr<usecases::IBackupRestoreUseCase> restore;
  // Kept beside the restore for a screen offering the whole-library restore;
  // nothing calls it yet.
  std::shared_ptr<usecases::IBackupRestorePreviewUseCase> preview;
  // Reads the account afresh and says whether `keys` are its current ones:
  // no error when they are; ErrBackupKeysChangedElsewhere when the
  // account's keys moved past them on another computer (the read has then
  // shown the change to this computer, whose key-change dialog takes the
  // new keys); ErrBackupKeysUnconfirmed when it cannot tell (a failed read,
  // an offline or locked account, another account signed in). Unset: never
  // confirmed. A snapshot the keys cannot open may be this account's own,
  // re-sealed under newer keys elsewhere: it is offered for replacing, and
  // deleted, only after this answered no error. Blocking.
  std::function<Error(const Context&, const usecases::BackupKeys&)> confirmKeys;
};

class BackupPresenter {
 public:
  explicit BackupPresenter(BackupPresenterDeps deps) : d_(std::move(deps)) {}

  BackupView View() const;
  // Called after every change of the view, in registration order.
  void OnChanged(std::function<void()> listener);
  bool HasConnectedProvider() const;
  // The multi-provider adapter, may be null: the settings section copies
  // the existing objects to a newly connected provider through it.
  std::shared_ptr<adapters::IMultiBackupStorageAdapter> Multi() const { return d_.access.Multi; }
  void SetProgress(BackupStep step, std::string text, double fraction);

  // Re-reads the connection state, the e-mails, the latest snapshot and
  // this computer's record of its runs (when the last one finished, and
  // whether one was killed). Failures are logged; a listing that fails
  // keeps the known snapshot.
  void Refresh(const Context& ctx);

  // Starts a provider's sign-in flow; the caller opens Flow.URL and waits
  // on Flow.Result. ErrNoGoogleOAuth / ErrNoDropboxOAuth without an adapter.
  Result<adapters::OAuthFlow> Connect(const Context& ctx);
  Result<adapters::OAuthFlow> ConnectDropbox(const Context& ctx);
  // Forgets one provider's connection; the view changes only on success.
  Error Disconnect(const Context& ctx);
  Error DisconnectDropbox(const Context& ctx);

  // Cancels the running backup; the run ends at its next context check.
  void CancelBackup();

  // One backup run. `automatic`: the schedule's run, which needs a
  // connected provider, writes nothing for an unchanged library and shows
  // as AutoBackupRunning. ErrBackupUseCasesMissing and
  // ErrBackupAlreadyRunning leave the view untouched; a media sync or
  // snapshot failure shows in View().Error.
  Result<BackupRunOutcome> RunBackup(const Context& ctx, const std::string& version, bool automatic);
  // The user's confirmed way on when View().OtherBackup is set: a manual
  // run that first, under the operation lock, reads the account afresh
  // (confirmKeys) and then deletes those of `confirmed`'s snapshot files
  // that, read again, are still another account's (snapshots of this
  // account, readable or not, and every object stay). confirmKeys' refusal,
  // deleting nothing, when the keys held here are not confirmed current.
  Result<BackupRunOutcome> ReplaceOtherBackup(const Context& ctx, const std::string& version,
                                              const OtherAccountBackup& confirmed);

  // ---- Restore catalog (backup_presenter_restore.cpp) ------------------------
  // Blocking; background tasks only. A preparation and a restore each hold
  // the backup operation lock while their use case runs, never mu_.

  // What the stored snapshots can bring back into `destination` (empty: none
  // chosen yet). A kept catalog's snapshots are handed back, so a new
  // destination downloads nothing again. The result is kept (a copy) for
  // RestoreFiles unless a ResetCatalog or a newer preparation came meanwhile:
  // then ErrCanceled. ErrBackupCatalogMissing without the use cases,
  // ErrBackupNotConnected without a connected provider.
  Result<models::BackupRestoreCatalog> PrepareCatalog(const Context& ctx, const std::string& destination);
  // Forgets the kept catalog and voids a preparation under way.
  void ResetCatalog();
  // Restores the files with these ids from the kept catalog, cancellable
  // through CancelBackup. ErrBackupSelectionChanged when no catalog is kept
  // or a backup or restore runs; ErrKeyWrapsMismatch when the unlocked keys
  // belong to another account than the catalog. `progress` runs on this
  // task. The stats count what was done, also with an error.
  usecases::BackupRestoreOutcome RestoreFiles(const Context& ctx, const std::vector<std::string>& ids,
                                              std::function<void(const models::BackupProgress&)> progress);

 private:
  struct RunInputs;
  class RunMark;
  struct ProviderState {
    bool connected = false;
    std::string email;
  };
  // The backup operation lock while it lives; nothing in a build without
  // the lock.
  class OperationHold {
   public:
    explicit OperationHold(adapters::UnlockFunc unlock = {}) : unlock_(std::move(unlock)) {}
    OperationHold(OperationHold&& other) noexcept : unlock_(std::exchange(other.unlock_, {})) {}
    OperationHold& operator=(OperationHold&&) = delete;
    ~OperationHold() {
      if (unlock_) unlock_();
    }

   private:
    adapters::UnlockFunc unlock_;
  };

  void Notify() const;
  std::shared_ptr<adapters::IBackupStorageAdapter> ListingStorage() const;
  bool IsAnyProviderConnected(const Context& ctx) const;
  ProviderState RefreshProvider(const Context& ctx, adapters::IOAuthAdapter* oauth,
                                adapters::ICloudStorageProvider* provider, const char* failure) const;
  // The latest snapshot when it is the account's and of `sequence`; when it
  // is sealed under other keys, `others` says what is stored instead.
  std::optional<models::BackupManifest> LoadVerifiedSnapshot(const Context& ctx, int64_t sequence,
                                                             std::optional<OtherAccountBackup>& others) const;
  // The providers a backup writes to now: the multi-provider adapter's
  // connected ones, else the Google Drive provider when connected.
  std::vector<std::shared_ptr<adapters::ICloudStorageProvider>> ConnectedProviders(const Context& ctx) const;
  // What the stored snapshots that `keys` cannot open are, once a fresh
  // account read confirmed the keys (confirmKeys' refusal otherwise):
  // another account's backup to offer for replacing; ErrBackupSnapshotDamaged
  // when only this account's own damaged ones are there; ErrBackupDecryption
  // when none could be read.
  Result<OtherAccountBackup> ExamineUnopened(const Context& ctx, const usecases::BackupKeys& keys) const;
  // A run's refusal of a newest snapshot sealed under other keys (`err`):
  // the offer, or the reason there is none.
  Error RefuseUnopened(const Context& ctx, const Error& err);
  void ShowOtherBackup(std::optional<OtherAccountBackup> others);
  Error RemoveOtherBackup(const Context& ctx, const OtherAccountBackup& confirmed);
  // The marks of the account's own snapshots (none without app state).
  Result<std::set<std::string>> OwnMarks(const Context& ctx, int64_t account_id) const;
  // Records a snapshot as the account's own; a failure is only logged.
  void RememberOwn(const Context& ctx, int64_t account_id, std::span<const uint8_t> sealed) const;
  // This computer's record of the account's runs; nothing without keys.
  std::optional<BackupRunRecord> ReadRunRecord(const Context& ctx) const;
  void LogRecordFailure(const Error& err) const;
  Error DisconnectOAuth(const Context& ctx, adapters::IOAuthAdapter* oauth, bool google);

  // `replace`: the confirmed replacement of that backup first.
  Result<BackupRunOutcome> Run(const Context& ctx, const std::string& version, bool automatic,
                               const OtherAccountBackup* replace);
  Result<BackupRunOutcome> RunBackupSteps(const Context& run_ctx, const std::string& version, bool automatic,
                                          const OtherAccountBackup* replace);
  Result<RunInputs> LoadBackupInputs(const Context& ctx, bool automatic) const;
  BackupRunOutcome FinishSkippedRun(RunMark& mark, int64_t unreadable_files);
  // A run that writes no snapshot leaves the newest one at every connected
  // provider: a provider connected since, or one whose save failed, gets a
  // copy of it. The first failure, naming the provider.
  Error StoreNewestWhereMissing(const Context& ctx, const RunInputs& in);
  void RememberSnapshot(const Context& ctx, const usecases::BackupKeys& keys, const models::BackupManifest& m,
                        const adapters::primitives::Sha256Digest& sealed) const;
  std::function<void(const models::BackupProgress&)> MediaSyncProgressCallback();
  // The client identifier Google Drive's backup was made with, when `err`
  // says another one is in use; else "".
  std::string GoogleClientBefore(const Context& ctx, const Error& err) const;
  void FailBackupRun(const Error& err);
  Result<int64_t> Sequence(const Context& ctx, int64_t account_id) const;
  Error RememberSequence(const Context& ctx, int64_t account_id, int64_t sequence) const;
  Result<OperationHold> HoldOperation(const Context& ctx) const;
  // RestoreFiles once its run is registered: lock, keys, restore.
  usecases::BackupRestoreOutcome RestoreSelection(const Context& ctx, const models::BackupRestoreSelection& selection,
                                                  std::function<void(const models::BackupProgress&)> progress);

  const BackupPresenterDeps d_;  // constant after construction

  mutable std::shared_mutex mu_;
  BackupView view_;                                // guarded by mu_
  std::vector<std::function<void()>> onChanged_;   // guarded by mu_
  Context::CancelFunc cancelFunc_;                 // guarded by mu_: set while a run or a restore is active
  std::optional<models::BackupRestoreCatalog> catalog_;  // guarded by mu_: the catalog prepared last
  uint64_t preparing_ = 0;                         // guarded by mu_: raised by every preparation and reset
};

// A copy that shares nothing with `catalog` (files, candidates and sealed
// snapshot bytes are all copied), so the browser may change its flags while
// a restore reads the presenter's.
models::BackupRestoreCatalog CloneRestoreCatalog(const models::BackupRestoreCatalog& catalog);

extern const Error ErrBackupUseCasesMissing;     // "backup use cases not configured"
extern const Error ErrBackupAlreadyRunning;      // "backup already running"
extern const Error ErrBackupStateMissing;        // "backup state not configured"
extern const Error ErrNoGoogleOAuth;             // "no google oauth configured"
extern const Error ErrNoDropboxOAuth;            // "no dropbox oauth configured"
extern const Error ErrBackupCatalogMissing;      // "backup catalog not configured"
extern const Error ErrBackupRestoreMissing;      // "backup restore not configured"
extern const Error ErrBackupKeysUnconfirmed;     // "backup: the account's current keys are not confirmed here"
extern const Error ErrBackupKeysChangedElsewhere;  // "backup: the account's keys were changed on another computer"

}  // namespace hollvane::features::cloud_backup
