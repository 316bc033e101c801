// The start-up build step: the record of services the screens receive,
// filled once per run by the first preparation, and the one-time start-up
// tasks that run with it (forgetting legacy master keys, recovering
// interrupted library moves).
//
// Threading: BuildDeps and its helpers run on the start screen's background
// task; the record is then read on the UI thread only after the preparation's
// success has been posted there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/e2e/fingerprint_adapter.h"
#include "core/data/adapters/account/oauth_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/library_move_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/people/face_assign_use_case.h"
#include "core/usecases/people/person_delete_use_case.h"
#include "core/usecases/people/person_save_use_case.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "core/usecases/library/photo_missing_delete_use_case.h"
#include "core/usecases/account/account_password_change_use_case.h"
#include "core/usecases/account/account_delete_use_case.h"
#include "core/usecases/account/account_recovery_key_renew_use_case.h"
#include "core/usecases/account/account_password_recover_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/account/account_read_use_case.h"
#include "core/usecases/account/account_register_use_case.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "core/usecases/account/account_unlock_use_case.h"
#include "core/usecases/account/account_sessions_revoke_use_case.h"
#include "core/usecases/account/account_sign_out_use_case.h"
#include "core/usecases/account/account_signature_set_use_case.h"
#include "core/usecases/account/account_key_rotation_use_case.h"
#include "core/usecases/account/account_start_over_use_case.h"
#include "services/desktop/entities/face/model/face_search.h"
#include "services/desktop/features/network_notice/network_notice.h"
#include "core/usecases/library/album_register_use_case.h"
#include "core/usecases/library/album_relocate_use_case.h"
#include "core/usecases/library/album_rescan_all_use_case.h"
#include "core/usecases/library/album_scan_use_case.h"
#include "core/usecases/library/album_verify_use_case.h"
#include "core/usecases/update/app_update_check_use_case.h"
#include "core/usecases/update/app_update_download_use_case.h"
#include "core/usecases/update/app_update_install_use_case.h"
#include "core/usecases/backup/backup_key_read_use_case.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_restore_catalog_use_case.h"
#include "core/usecases/backup/backup_restore_preview_use_case.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "core/usecases/backup/backup_media_sync_use_case.h"
#include "core/usecases/backup/backup_snapshot_create_use_case.h"
#include "core/usecases/backup/backup_unchanged_use_case.h"
#include "core/usecases/account/client_policy_use_cases.h"
#include "core/usecases/diagnostics/diagnostic_consent_use_case.h"
#include "core/usecases/library/library_access_read_use_case.h"
#include "core/usecases/library/library_item_delete_use_case.h"
#include "core/usecases/account/password_strength_check_use_case.h"
#include "core/usecases/library/library_move_use_case.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"

namespace hollvane::app {

class Container;

struct Deps {
  std::shared_ptr<repositories::IAlbumRepository> Albums;
  std::shared_ptr<repositories::IAlbumSubFoldersRepository> Folders;
  std::shared_ptr<repositories::IFaceRepository> Faces;
  std::shared_ptr<repositories::IPersonRepository> People;
  std::shared_ptr<repositories::IAppStateRepository> State;
  std::shared_ptr<adapters::IFsAdapter> Fs;
  std::shared_ptr<adapters::IImageAdapter> Images;
  std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> ReadThumb;
  std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> EnsureThumb;
  std::shared_ptr<repositories::ILibraryMoveRepository> LibraryMoves;
  std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase> LibraryMoveRecover;
  std::shared_ptr<repositories::IPhotoRepository> Photos;
  std::shared_ptr<usecases::IAlbumVerifyUseCase> Verify;
  std::shared_ptr<usecases::IAlbumRegisterUseCase> Register;
  std::shared_ptr<usecases::IAlbumRelocateUseCase> Relocate;
  std::shared_ptr<usecases::IAlbumScanUseCase> Scan;
  std::shared_ptr<usecases::IAlbumRescanAllUseCase> RescanAll;
  // The check of the face files, which the preparation asks once a run
  // (absent: not asked), and what the run's screens learn of it.
  std::shared_ptr<usecases::IFaceModelsCheckUseCase> FaceModels;
  std::shared_ptr<entities::face::FaceSearchNotice> FaceSearch = entities::face::NewFaceSearchOfBuild();
  std::shared_ptr<usecases::IPersonSuggestUseCase> Suggest;
  std::shared_ptr<usecases::IFaceGuessRejectUseCase> RejectGuess;
  std::shared_ptr<usecases::IFaceAssignUseCase> FaceAssign;
  std::shared_ptr<usecases::IPersonCreateUseCase> PersonCreate;
  std::shared_ptr<usecases::IPersonUpdateUseCase> PersonUpdate;
  std::shared_ptr<usecases::IPersonDeletionReadUseCase> PersonDeletionRead;
  std::shared_ptr<usecases::IPersonDeleteUseCase> PersonDelete;
  std::shared_ptr<usecases::ILibraryItemDeletePreviewUseCase> LibraryDeletePreview;
  std::shared_ptr<usecases::ILibraryItemDeleteUseCase> LibraryDelete;
  std::shared_ptr<usecases::ILibraryItemMoveUseCase> LibraryMove;
  std::shared_ptr<usecases::ILibraryItemMovePrepareUseCase> LibraryMovePrepare;
  std::shared_ptr<usecases::IPhotoMissingDeleteUseCase> DeleteMissing;
  std::shared_ptr<usecases::IPhotoMissingDeletePreviewUseCase> DeleteMissingPreview;
  std::shared_ptr<usecases::IPhotoMissingDeleteAlbumPreviewUseCase> DeleteMissingAlbumPreview;
  std::shared_ptr<usecases::IAppUpdateCheckUseCase> UpdateCheck;
  std::shared_ptr<usecases::IAppUpdateDownloadUseCase> UpdateDownload;
  std::shared_ptr<usecases::IAppUpdateInstallUseCase> UpdateInstall;
  std::shared_ptr<usecases::IDiagnosticConsentUseCase> DiagnosticConsent;
  // The account services of the shell's account wiring. Each may be empty:
  // without a sign-in the build offers no account, and nothing is read.
  std::shared_ptr<usecases::IAccountReadUseCase> AccountRead;
  std::shared_ptr<usecases::IAccountSignInUseCase> SignIn;
  std::shared_ptr<usecases::IAccountRegisterUseCase> AccountRegister;
  std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> PasswordCheck;
  std::shared_ptr<usecases::IAccountUnlockUseCase> AccountUnlock;
  std::shared_ptr<usecases::IAccountPendingUseCase> AccountPending;
  std::shared_ptr<usecases::IAccountPasswordChangeUseCase> PasswordChange;
  std::shared_ptr<usecases::IAccountPasswordRecoverUseCase> PasswordRecover;
  std::shared_ptr<adapters::e2e::IFingerprintAdapter> Fingerprint;
  std::shared_ptr<usecases::IAccountSignOutUseCase> SignOut;
  std::shared_ptr<usecases::IAccountSessionsRevokeUseCase> SessionsRevoke;
  std::shared_ptr<usecases::IAccountSignatureSetUseCase> SignatureSet;
  std::shared_ptr<usecases::IAccountRecoveryKeyRenewUseCase> RecoveryKeyRenew;
  std::shared_ptr<usecases::IAccountDeleteUseCase> AccountDelete;
  std::shared_ptr<usecases::IAccountRotateKeysUseCase> RotateKeys;
  std::shared_ptr<usecases::IAccountStartOverUseCase> StartOver;
  // Forgets the storage providers' tokens of an account (its id and handle)
  // once the account is deleted or newly registered; may be empty. Blocks on
  // the keyring: called on the task of the account change.
  std::function<void(int64_t account, const std::string& handle)> ClearBackupOAuthTokens;
  // The process's network notice, shown by each shell while it runs; may be
  // empty (no banner).
  std::shared_ptr<features::network_notice::NetworkNotice> NetworkNotice;
  // Starts the process's client-policy refresh schedule (only its first call
  // does anything); unset: no schedule.
  std::function<void()> StartPolicy;
  // Waits for the library's write lock within a short limit and gives it
  // back at once: fails with LibraryInUseError while another running
  // instance holds it. Absent: no check.
  std::function<Error(const Context&)> CheckWritable;
  // The cloud backup services; without BackupStorage the shell has no
  // backup parts. PolicyRefresh lets a rejected Google client identifier
  // be retried once with a fresh policy.
  std::shared_ptr<adapters::IAsyncAdapter> BackupOperation;
  std::shared_ptr<usecases::IBackupKeyReadUseCase> BackupKeys;
  std::shared_ptr<usecases::IBackupRestoreManifestLoadUseCase> BackupManifest;
  std::shared_ptr<usecases::IBackupRestoreCatalogUseCase> BackupCatalog;
  std::shared_ptr<usecases::IBackupRestoreUseCase> BackupRestore;
  std::shared_ptr<usecases::IBackupRestorePreviewUseCase> BackupRestorePreview;
  std::shared_ptr<adapters::IGoogleDriveStorageAdapter> BackupStorage;
  std::shared_ptr<adapters::IOAuthAdapter> BackupGoogleOAuth;
  std::shared_ptr<adapters::IDropboxStorageAdapter> BackupDropboxStorage;
  std::shared_ptr<adapters::IOAuthAdapter> BackupDropboxOAuth;
  std::shared_ptr<adapters::IMultiBackupStorageAdapter> BackupMultiStorage;
  std::shared_ptr<usecases::IBackupMediaSyncUseCase> BackupMediaSync;
  std::shared_ptr<usecases::IBackupSnapshotCreateUseCase> BackupSnapshot;
  std::shared_ptr<usecases::IBackupUnchangedUseCase> BackupUnchanged;
  std::shared_ptr<usecases::IClientPolicyRefreshUseCase> PolicyRefresh;
  std::shared_ptr<adapters::ILoggerAdapter> Log;
};

using BuildDepsFunc = std::function<Deps(const Context&)>;

// Forgets the master keys that older versions kept in the keyring: the
// protected library's account and the "account_current" account (a base-10
// number above 0). Failures are logged, never returned.
void ForgetLegacyMasterKeys(const Context& ctx, usecases::ILibraryAccessReadUseCase& read,
                            repositories::IAppStateRepository& state, repositories::IAccountKeyringRepository& keyring,
                            adapters::ILoggerAdapter& log);

// Runs the recovery of every pending move journal, in the order read; the
// failures are joined and logged as "library move recovery remains pending".
// Never stops the start-up; the joined failure is returned for tests.
Error RecoverPendingMoves(const Context& ctx, repositories::ILibraryMoveRepository& moves,
                          usecases::ILibraryItemMoveRecoverUseCase& recover, adapters::ILoggerAdapter& log);

// The build step over the container: starts the legacy-key cleanup in the
// background (joined with the process's tasks at shutdown), recovers pending
// moves, and fills the record.
BuildDepsFunc NewBuildDeps(Container& container);

}  // namespace hollvane::app
