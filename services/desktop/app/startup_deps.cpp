/*
 * Runs the start-up housekeeping and then fills a Deps with the repositories, use cases and
 * adapters that the container builds. The housekeeping has a fixed order: the key clean-up is
 * handed to a background task, then a downloaded update is reconciled, interrupted moves are
 * recovered and unfinished thumbnails are removed. Errors from the clean-up, the update and the
 * moves are logged and do not stop the Deps from being returned. Some callbacks in the Deps go
 * back to the container when called, so it has to stay alive as long as they can run.
 */
#include "services/desktop/app/startup_deps.h"

#include <charconv>

#include "services/desktop/app/container.h"
#include "services/desktop/features/unlock_library/unlock_library.h"
#include "services/desktop/shared/lib/background.h"

namespace hollvane::app {
namespace {

models::LogValue ErrValue(const Error& err) { return models::LogValue(err.Message()); }

// How long the start-up waits for a write lock that another instance holds.
constexpr std::chrono::seconds kWritableWait{3};

}  // namespace

// The account comes from two independent places, the protected library's access record and the
// stored current account, because either can be absent. When both name the same account, the
// keyring is asked twice. A failure for the first is logged and the second is still tried.
void ForgetLegacyMasterKeys(const Context& ctx, usecases::ILibraryAccessReadUseCase& read,
                            repositories::IAppStateRepository& state, repositories::IAccountKeyringRepository& keyring,
                            adapters::ILoggerAdapter& log) {
  Result<models::LibraryAccess> access = read.Execute(ctx);
  // A failed read or a library in another mode only skips this step; the current account below is
  // still handled.
  if (access.ok() && access.value().Mode == models::LibraryModeProtected) {
    if (Error err = keyring.ForgetLegacyMaster(access.value().Keys.AccountID)) {
      log.Error("remove legacy library master key", ErrValue(err));
    }
  }
  Result<repositories::AppStateValue> current = state.Get(ctx, "account_current");
  if (!current.ok() || !current.value().found) return;
  const std::string& text = current.value().value;
  int64_t account = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), account, 10);
  // The whole text must be one positive decimal number. "42" passes; "42x" stops before the x, so
  // end is not the end of the text; "-3" parses but is not positive; a number too large for
  // int64_t sets ec. In each rejected case the keyring is left alone.
  if (ec != std::errc() || end != text.data() + text.size() || account <= 0) return;
  if (Error err = keyring.ForgetLegacyMaster(account)) log.Error("remove legacy account master key", ErrValue(err));
}

// Tries each pending move once and returns the failures joined into one error, or an empty Error
// when nothing was pending or all recoveries succeeded. If the list itself cannot be read, that
// error is returned and no recovery is tried.
Error RecoverPendingMoves(const Context& ctx, repositories::ILibraryMoveRepository& moves,
                          usecases::ILibraryItemMoveRecoverUseCase& recover, adapters::ILoggerAdapter& log) {
  Error failed;
  Result<std::vector<models::LibraryMoveOperation>> pending = moves.Pending(ctx);
  if (!pending.ok()) {
    failed = pending.error();
  } else {
    for (const models::LibraryMoveOperation& op : pending.value()) {
      usecases::LibraryMoveOutcome outcome = recover.Execute(ctx, op.ID);
      // Joining instead of returning lets the later moves run after one fails: with three pending
      // and the second failing, the third is still tried and the result carries the second's
      // error.
      if (outcome.Err) failed = errors::Join(failed, outcome.Err);
    }
  }
  if (failed) log.Error("library move recovery remains pending", ErrValue(failed));
  return failed;
}

// The returned function holds the container by reference, so the container must outlive it.
// Nothing is built until that function is called, and each call repeats the housekeeping.
BuildDepsFunc NewBuildDeps(Container& container) {
  return [&container](const Context& ctx) {
    auto log = container.BuildLogger();
    auto read = container.BuildLibraryAccessReadUseCase();
    auto state = container.BuildAppStateRepository();
    auto keyring = container.BuildAccountKeyringRepository();
    // The task dereferences all three, so the clean-up is skipped if one could not be built. It
    // captures the pointers by value because it can run after this function has returned.
    if (read && state && keyring) {
      // Tracked by the process's task group, which shutdown joins before the
      // database closes: the task reads the database.
      lib::StartInBackground([ctx, read, state, keyring, log] {
        ForgetLegacyMasterKeys(ctx, *read, *state, *keyring, *log);
      });
    }
    // A downloaded update left from an earlier run is checked or cleared
    // before anything else; diagnostics capture from here on.
    std::shared_ptr<usecases::IAppUpdateDownloadUseCase> download = container.BuildAppUpdateDownloadUseCase();
    if (download) {
      if (Error err = download->Reconcile(ctx)) log->Error("update: reconcile", err.Message());
    }
    std::shared_ptr<usecases::IDiagnosticConsentUseCase> consent = container.BuildDiagnosticConsentUseCase();
    // Interrupted moves are reconciled before anything else reads the library.
    auto moves = container.BuildLibraryMoveRepository();
    auto recover = container.BuildLibraryItemMoveRecoverUseCase();
    // The result can be dropped because RecoverPendingMoves has already logged it; start-up goes
    // on with those moves still pending.
    if (moves && recover) (void)RecoverPendingMoves(ctx, *moves, *recover, *log);
    // Before the screens can ask for thumbnails; a few folder listings.
    usecases::RemoveUnfinishedThumbnails(*container.BuildFsAdapter(), container.ThumbnailsDir(),
                                         container.BuildTimeAdapter()->Now(), *log);

    Deps deps;
    deps.Albums = container.BuildAlbumRepository();
    deps.Folders = container.BuildAlbumSubFoldersRepository();
    deps.Photos = container.BuildPhotoRepository();
    deps.Faces = container.BuildFaceRepository();
    deps.People = container.BuildPersonRepository();
    deps.State = state;
    deps.Fs = container.BuildFsAdapter();
    deps.Images = container.BuildImageAdapter();
    deps.Verify = container.BuildAlbumVerifyUseCase();
    deps.Relocate = container.BuildAlbumRelocateUseCase();
    deps.Register = container.BuildAlbumRegisterUseCase();
    deps.Scan = container.BuildAlbumScanUseCase();
    deps.RescanAll = container.BuildAlbumRescanAllUseCase();
    deps.FaceModels = container.BuildCheckFaceModelsUseCase();
    deps.ReadThumb = container.BuildPhotoThumbnailReadUseCase();
    deps.EnsureThumb = container.BuildPhotoThumbnailEnsureUseCase();
    deps.Suggest = container.BuildPersonSuggestUseCase();
    deps.RejectGuess = container.BuildFaceGuessRejectUseCase();
    deps.FaceAssign = container.BuildFaceAssignUseCase();
    deps.PersonCreate = container.BuildPersonCreateUseCase();
    deps.PersonUpdate = container.BuildPersonUpdateUseCase();
    deps.PersonDeletionRead = container.BuildPersonDeletionReadUseCase();
    deps.PersonDelete = container.BuildPersonDeleteUseCase();
    deps.LibraryDeletePreview = container.BuildLibraryItemDeletePreviewUseCase();
    deps.LibraryDelete = container.BuildLibraryItemDeleteUseCase();
    deps.LibraryMove = container.BuildLibraryItemMoveUseCase();
    deps.LibraryMovePrepare = container.BuildLibraryItemMovePrepareUseCase();
    deps.DeleteMissing = container.BuildPhotoMissingDeleteUseCase();
    deps.DeleteMissingPreview = container.BuildPhotoMissingDeletePreviewUseCase();
    deps.DeleteMissingAlbumPreview = container.BuildPhotoMissingDeleteAlbumPreviewUseCase();
    deps.UpdateCheck = container.BuildAppUpdateCheckUseCase();
    // The same object that reconciled the earlier download above, not a second Build call.
    deps.UpdateDownload = download;
    deps.UpdateInstall = container.BuildAppUpdateInstallUseCase();
    deps.DiagnosticConsent = consent;
    deps.AccountRead = container.BuildAccountReadUseCase();
    deps.SignIn = container.BuildAccountSignInUseCase();
    deps.AccountRegister = container.BuildAccountRegisterUseCase();
    deps.PasswordCheck = container.BuildPasswordStrengthCheckUseCase();
    deps.AccountUnlock = container.BuildAccountUnlockUseCase();
    deps.AccountPending = container.BuildAccountPendingUseCase();
    deps.PasswordChange = container.BuildAccountPasswordChangeUseCase();
    deps.PasswordRecover = container.BuildAccountPasswordRecoverUseCase();
    deps.Fingerprint = container.BuildFingerprintAdapter();
    deps.SignOut = container.BuildAccountSignOutUseCase();
    deps.SessionsRevoke = container.BuildAccountSessionsRevokeUseCase();
    deps.SignatureSet = container.BuildAccountSignatureSetUseCase();
    deps.RecoveryKeyRenew = container.BuildAccountRecoveryKeyRenewUseCase();
    deps.AccountDelete = container.BuildAccountDeleteUseCase();
    deps.RotateKeys = container.BuildAccountRotateKeysUseCase();
    deps.StartOver = container.BuildAccountStartOverUseCase();
    deps.ClearBackupOAuthTokens = [&container](int64_t account, const std::string& handle) {
      container.ClearBackupOAuthTokens(account, handle);
    };
    deps.NetworkNotice = container.BuildNetworkNotice();
    // The container outlives every shell that calls it.
    deps.StartPolicy = [&container] {
      // The schedule is built when the callback runs, not while Deps is filled; without one the
      // call does nothing.
      if (auto schedule = container.BuildPolicySchedule()) schedule->Start();
    };
    deps.BackupOperation = container.BuildBackupOperationAdapter();
    deps.BackupKeys = container.BuildBackupKeyReadUseCase();
    deps.BackupManifest = container.BuildBackupRestoreManifestLoadUseCase();
    deps.BackupCatalog = container.BuildBackupRestoreCatalogUseCase();
    deps.BackupRestore = container.BuildBackupRestoreUseCase();
    deps.BackupRestorePreview = container.BuildBackupRestorePreviewUseCase();
    deps.BackupStorage = container.BuildGoogleDriveStorageAdapter();
    deps.BackupGoogleOAuth = container.BuildGoogleDriveOAuthAdapter();
    deps.BackupDropboxStorage = container.BuildDropboxStorageAdapter();
    deps.BackupDropboxOAuth = container.BuildDropboxOAuthAdapter();
    deps.BackupMultiStorage = container.BuildMultiBackupStorageAdapter();
    deps.BackupMediaSync = container.BuildBackupMediaSyncUseCase();
    deps.BackupSnapshot = container.BuildBackupSnapshotCreateUseCase();
    deps.BackupUnchanged = container.BuildBackupUnchangedUseCase();
    deps.PolicyRefresh = container.BuildClientPolicyRefreshUseCase();
    deps.LibraryMoveRecover = recover;
    deps.LibraryMoves = moves;
    deps.Log = log;
    // With no database, CheckWritable is left unassigned.
    if (auto db = container.BuildDB()) {
      deps.CheckWritable = [db](const Context& c) -> Error {
        auto [limited, cancel] = c.WithTimeout(kWritableWait);
        // Probes by really taking the write lock. If another instance lets go after one second,
        // the lock is obtained and the check succeeds; if it holds on past kWritableWait, the
        // limited context expires and Lock fails.
        Result<adapters::ReleaseFunc> held = db->WriteLock().Lock(limited);
        cancel();
        if (held.ok()) {
          // Calls the release function at once: without it this check would itself keep the write
          // lock. Success therefore means only that the lock could be had at that moment.
          held.value()();
          return Error();
        }
        // Must come before the deadline test. If the caller's own context ends first, say after
        // one second, the limited one ends with it, and that must not be reported as a library in
        // use.
        if (c.Err()) return c.Err();
        if (errors::Is(held.error(), context_errors::ErrDeadlineExceeded)) {
          return errors::Make(features::unlock_library::LibraryInUseError{});
        }
        return held.error();
      };
    }
    return deps;
  };
}

}  // namespace hollvane::app
