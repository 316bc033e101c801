// Container: the one place where the program picks implementations and fills
// in their settings. Every service sits in a lazy slot (lib::Singleton) that
// builds it, with its own dependencies first, on the first request and then
// keeps it for the life of the process.
//
// Guarantees:
// - Builds nothing until asked. Accessors may be called from any thread; one
//   lock per slot, held while the slot builds, so two first requests build
//   once. The slot graph has no cycle, so slot locks nest one way only.
// - An accessor gives null when its service cannot be built (in practice the
//   database); nothing is kept then and the next request tries again.
// - The container closes nothing: the users of the services that hold
//   resources close them at shutdown (the database, the library access).
// - Settings come from the build configuration (hollvane/build_config.h);
//   tests hand in their own through ContainerSettings.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/log/diagnostic_gateway_adapter.h"
#include "core/data/adapters/installer/update_installer_adapter.h"
#include "core/data/adapters/update/release_manifest_adapter.h"
#include "core/data/adapters/update/update_download_adapter.h"
#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/adapters/facedetector/face_detector.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/adapters/account/keyring_adapter.h"
#include "core/data/adapters/imaging/vips_warnings.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/library_access_repository.h"
#include "core/data/repositories/library_deletion_repository.h"
#include "core/data/repositories/library_move_repository.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/lib/singleton.h"
#include "core/usecases/library/album_register_use_case.h"
#include "core/usecases/update/app_update_check_use_case.h"
#include "core/usecases/update/app_update_download_use_case.h"
#include "core/usecases/update/app_update_install_use_case.h"
#include "core/usecases/diagnostics/diagnostic_consent_use_case.h"
#include "core/usecases/library/album_relocate_use_case.h"
#include "core/usecases/library/album_rescan_all_use_case.h"
#include "core/usecases/library/album_scan_use_case.h"
#include "core/usecases/library/album_verify_use_case.h"
#include "core/usecases/library/check_face_models_use_case.h"
#include "core/usecases/people/face_assign_use_case.h"
#include "core/usecases/library/library_item_delete_use_case.h"
#include "core/usecases/library/library_move_use_case.h"
#include "core/usecases/library/library_access_read_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "core/usecases/account/account_master_key_check_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_password_change_use_case.h"
#include "core/usecases/account/account_delete_use_case.h"
#include "core/usecases/account/account_deleted.h"
#include "core/usecases/account/account_recovery_key_renew_use_case.h"
#include "core/usecases/account/account_password_recover_use_case.h"
#include "core/usecases/account/account_key_rotation_use_case.h"
#include "core/usecases/account/account_start_over_use_case.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/e2e/hpke_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/usecases/library/library_write_use_case.h"
#include "core/usecases/account/password_strength_check_use_case.h"
#include "core/usecases/people/person_delete_use_case.h"
#include "core/usecases/people/person_save_use_case.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "core/usecases/library/photo_missing_delete_use_case.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"
#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/fingerprint_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/http/http_adapter.h"
#include "core/data/adapters/account/oauth_adapter.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/adapters/storage/dropbox_storage_adapter.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_action_prove_use_case.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_credential_prepare_use_case.h"
#include "core/usecases/account/account_login_use_case.h"
#include "core/usecases/account/account_master_key_read_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "core/usecases/account/account_read_use_case.h"
#include "core/usecases/account/account_refresh_use_case.h"
#include "core/usecases/account/account_request_send_use_case.h"
#include "core/data/adapters/primitives/random.h"
#include "core/usecases/account/account_register_use_case.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "core/usecases/account/account_unlock_use_case.h"
#include "core/usecases/account/account_sessions_revoke_use_case.h"
#include "core/usecases/account/account_sign_out_use_case.h"
#include "core/usecases/account/account_signature_set_use_case.h"
#include "services/desktop/features/network_notice/network_notice.h"
#include "core/usecases/backup/backup_key_read_use_case.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_restore_catalog_use_case.h"
#include "core/usecases/backup/backup_restore_preview_use_case.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "core/usecases/backup/backup_manifest_rekey_use_case.h"
#include "core/usecases/backup/backup_media_sync_use_case.h"
#include "core/usecases/backup/backup_snapshot_create_use_case.h"
#include "core/usecases/backup/backup_unchanged_use_case.h"
#include "core/usecases/account/client_policy_use_cases.h"
#include "services/desktop/app/config/models.h"
#include "services/desktop/features/refresh_policy/policy_schedule.h"
#include "services/desktop/features/cloud_backup/model/google_client_id_provider.h"

namespace hollvane::app {

struct ContainerSettings {
  std::string keyring_service;
  // Where the face models and the runtime library are; the process's own
  // location by default. A failure means no face detection.
  std::function<Result<config::ModelLocation>()> locate_models;
  // The files face detection may use there: this build's pinned ones by
  // default. Only the window tests' program pins a generated model.
  models::FaceModelTable face_models = models::BuiltInFaceModelTable();
  // The process logger; the configured file logger by default.
  std::function<std::shared_ptr<adapters::ILoggerAdapter>()> new_logger;
  // The keyring; the Secret Service under keyring_service when empty.
  std::function<std::shared_ptr<adapters::IKeyringAdapter>()> new_keyring;
  // The logger's hook into the diagnostics capture, which the container
  // fills once it has built the consent use case; none: nothing is captured.
  std::shared_ptr<adapters::LogSinkSlot> diagnostic_capture;
  // The release download host and the account service (whose
  // "/diagnostics" receives diagnostic events).
  std::string release_base_url;
  std::string account_service_url;
  // The source of new account keys and of the recovery words asked back;
  // the system's cryptographic source when null. Only the window tests'
  // program sets one, to know the words the program shows.
  std::shared_ptr<adapters::primitives::IRandomSource> key_random;
  // The public OAuth client identifiers of this release: Google's, used when
  // neither GOOGLE_CLIENT_ID nor the client policy names one, and the
  // Dropbox app key.
  std::string google_client_id;
  std::string dropbox_app_key;
  // The providers' authorisation pages and APIs; tests point them at their
  // fake servers.
  std::string google_auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string google_api_url = "https://www.googleapis.com";
  std::string dropbox_auth_url = "https://www.dropbox.com/oauth2/authorize";
  adapters::DropboxEndpoints dropbox_api;
  // The release signing trust: public keys as 64 hexadecimal characters
  // separated by ";", and the Ed25519ctx context. Tests sign their releases
  // with a key pair of their own.
  std::string release_public_keys;
  std::string release_signature_context;
  // The running version (X.Y.Z) as the update services see it: the build
  // stamp's by default. A development build is 0.0.0, which keeps updates
  // off, so tests of the update chain give a release version here.
  std::string app_version;
};

// The build stamp's version, 0.0.0 (a development build) when it does not
// parse.
models::AppVersion RunningAppVersion();

// The build configuration's settings.
ContainerSettings DefaultContainerSettings();

// The account format's container prefix and sealed-document magic, shared
// by the key, sealing, data-key and owner-document adapters.
inline constexpr const char* kE2ePrefix = "hollvane";
inline constexpr const char* kE2eMagic = "HLVN";

class Container {
 public:
  Container(const Context& ctx, std::string db_path, ContainerSettings settings = DefaultContainerSettings());
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  const std::string& DBPath() const { return db_path_; }
  // The thumbnail cache folder beside the database.
  std::string ThumbnailsDir() const;

  // The program's lifetime: bounds the calls that take no context of their
  // own yet may wait on the user (a keyring unlock prompt). Shutdown ends it
  // once the window has closed, before the tasks that may be waiting are
  // joined. Any thread; ending it twice is harmless.
  const Context& Lifetime() const { return lifetime_; }
  // Also stops the client-policy schedule, whose timer would otherwise hold
  // the join of the background tasks.
  void EndLifetime();

  // Infrastructure.
  std::shared_ptr<adapters::ILoggerAdapter> BuildLogger() { return log_->GetInstance(); }
  // The plain database adapter; null when the file cannot be opened (the
  // adapter has logged why).
  std::shared_ptr<adapters::SqliteAdapter> BuildDB() { return db_->GetInstance(); }
  std::shared_ptr<adapters::ITimeAdapter> BuildTimeAdapter() { return clock_->GetInstance(); }
  std::shared_ptr<adapters::IFsAdapter> BuildFsAdapter() { return fs_->GetInstance(); }
  std::shared_ptr<adapters::IImageAdapter> BuildImageAdapter() { return img_->GetInstance(); }
  std::shared_ptr<adapters::IEmbeddingSerializerAdapter> BuildEmbeddingSerializer() { return emb_->GetInstance(); }
  std::shared_ptr<adapters::IFaceDetectorAdapter> BuildFaceDetectorAdapter() { return face_detector_->GetInstance(); }
  std::shared_ptr<adapters::IKeyringAdapter> BuildKeyringAdapter() { return keyring_->GetInstance(); }
  std::shared_ptr<adapters::IIdempotencyKeyAdapter> BuildIdempotencyKeyAdapter() { return idempotency_->GetInstance(); }
  std::shared_ptr<adapters::IAsyncAdapter> BuildAsyncAdapter() { return async_->GetInstance(); }
  // Null when the adapter cannot be made (logged once).
  std::shared_ptr<adapters::e2e::IKekAdapter> BuildKekAdapter() { return kek_->GetInstance(); }
  std::shared_ptr<adapters::e2e::IHpkeAdapter> BuildHpkeAdapter() { return hpke_->GetInstance(); }
  std::shared_ptr<adapters::e2e::IBip39Adapter> BuildBip39Adapter() { return bip39_->GetInstance(); }
  std::shared_ptr<adapters::IAsyncAdapter> BuildBackupOperationAdapter() { return backup_operation_->GetInstance(); }

  // Repositories.
  std::shared_ptr<repositories::IAlbumRepository> BuildAlbumRepository() { return albums_->GetInstance(); }
  std::shared_ptr<repositories::IAlbumSubFoldersRepository> BuildAlbumSubFoldersRepository() {
    return album_sub_folders_->GetInstance();
  }
  std::shared_ptr<repositories::IPhotoRepository> BuildPhotoRepository() { return photos_->GetInstance(); }
  std::shared_ptr<repositories::IFaceRepository> BuildFaceRepository() { return faces_->GetInstance(); }
  std::shared_ptr<repositories::ILibraryMoveRepository> BuildLibraryMoveRepository() {
    return library_moves_->GetInstance();
  }
  std::shared_ptr<repositories::IFaceRejectionRepository> BuildFaceRejectionRepository() {
    return face_rejections_->GetInstance();
  }
  std::shared_ptr<repositories::IPersonRepository> BuildPersonRepository() { return people_->GetInstance(); }
  std::shared_ptr<repositories::IAppStateRepository> BuildAppStateRepository() { return app_state_->GetInstance(); }
  std::shared_ptr<repositories::IAppUpdateRepository> BuildAppUpdateRepository() { return app_update_->GetInstance(); }
  std::shared_ptr<repositories::IAccountKeyringRepository> BuildAccountKeyringRepository() {
    return account_keyring_->GetInstance();
  }

  // Library use cases.
  std::shared_ptr<usecases::CheckFaceModelsUseCase> BuildCheckFaceModelsUseCase() { return check_models_->GetInstance(); }
  std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> BuildPhotoThumbnailReadUseCase() {
    return read_thumb_->GetInstance();
  }
  std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> BuildPhotoThumbnailEnsureUseCase() {
    return ensure_thumb_->GetInstance();
  }
  std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> BuildPasswordStrengthCheckUseCase() {
    return password_check_->GetInstance();
  }
  std::shared_ptr<usecases::IAlbumVerifyUseCase> BuildAlbumVerifyUseCase() { return verify_->GetInstance(); }
  std::shared_ptr<usecases::IAlbumRegisterUseCase> BuildAlbumRegisterUseCase() { return register_->GetInstance(); }
  std::shared_ptr<usecases::IAlbumRelocateUseCase> BuildAlbumRelocateUseCase() { return relocate_->GetInstance(); }
  std::shared_ptr<usecases::IAlbumScanUseCase> BuildAlbumScanUseCase() { return scan_->GetInstance(); }
  std::shared_ptr<usecases::IAlbumRescanAllUseCase> BuildAlbumRescanAllUseCase() { return rescan_all_->GetInstance(); }
  std::shared_ptr<usecases::ILibraryItemMoveUseCase> BuildLibraryItemMoveUseCase() { return library_move_->GetInstance(); }
  std::shared_ptr<usecases::ILibraryItemMovePrepareUseCase> BuildLibraryItemMovePrepareUseCase() {
    return library_move_prepare_->GetInstance();
  }
  std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase> BuildLibraryItemMoveRecoverUseCase() {
    return library_move_recover_->GetInstance();
  }
  std::shared_ptr<usecases::ILibraryItemDeletePreviewUseCase> BuildLibraryItemDeletePreviewUseCase() {
    return library_delete_preview_->GetInstance();
  }
  std::shared_ptr<usecases::ILibraryItemDeleteUseCase> BuildLibraryItemDeleteUseCase() {
    return library_delete_->GetInstance();
  }
  std::shared_ptr<usecases::IPersonSuggestUseCase> BuildPersonSuggestUseCase() {
    return person_suggest_->GetInstance();
  }
  std::shared_ptr<usecases::IFaceGuessRejectUseCase> BuildFaceGuessRejectUseCase() {
    return face_reject_->GetInstance();
  }
  std::shared_ptr<usecases::IFaceAssignUseCase> BuildFaceAssignUseCase() { return face_assign_->GetInstance(); }
  std::shared_ptr<usecases::IPersonCreateUseCase> BuildPersonCreateUseCase() { return person_create_->GetInstance(); }
  std::shared_ptr<usecases::IPersonUpdateUseCase> BuildPersonUpdateUseCase() { return person_update_->GetInstance(); }
  std::shared_ptr<usecases::IPersonDeletionReadUseCase> BuildPersonDeletionReadUseCase() {
    return person_deletion_read_->GetInstance();
  }
  std::shared_ptr<usecases::IPersonDeleteUseCase> BuildPersonDeleteUseCase() { return person_delete_->GetInstance(); }
  std::shared_ptr<usecases::IPhotoMissingDeleteUseCase> BuildPhotoMissingDeleteUseCase() {
    return delete_missing_->GetInstance();
  }
  std::shared_ptr<usecases::IPhotoMissingDeletePreviewUseCase> BuildPhotoMissingDeletePreviewUseCase() {
    return delete_missing_preview_->GetInstance();
  }
  std::shared_ptr<usecases::IPhotoMissingDeleteAlbumPreviewUseCase> BuildPhotoMissingDeleteAlbumPreviewUseCase() {
    return delete_missing_album_preview_->GetInstance();
  }
  // The library write scope and the write-checked twin of the database
  // adapter; null while the database cannot be opened.
  std::shared_ptr<usecases::LibraryWriteUseCase> BuildLibraryWriteUseCase() { return library_lock_->GetInstance(); }
  std::shared_ptr<adapters::IDbAdapter> BuildLibraryDB() { return library_db_->GetInstance(); }

  // Account use cases.
  // The one account operation gate; null without a database.
  std::shared_ptr<usecases::AccountOperationUseCase> BuildAccountOperationUseCase() {
    return account_operation_->GetInstance();
  }
  // Null when the database or the key adapters are missing.
  std::shared_ptr<usecases::IAccountMasterKeyCheckUseCase> BuildAccountMasterKeyCheckUseCase() {
    return master_check_->GetInstance();
  }
  std::shared_ptr<usecases::ILibraryAccessUnlockUseCase> BuildLibraryAccessUnlockUseCase() {
    return library_unlock_->GetInstance();
  }
  std::shared_ptr<usecases::ILibraryAccessRecoverUseCase> BuildLibraryAccessRecoverUseCase() {
    return library_recover_->GetInstance();
  }
  std::shared_ptr<usecases::ILibraryAccessAcceptUseCase> BuildLibraryAccessAcceptUseCase() {
    return library_accept_->GetInstance();
  }
  std::shared_ptr<usecases::LibraryAccessReadUseCase> BuildLibraryAccessReadUseCase() {
    return library_read_->GetInstance();
  }

  // The account service client and the client-policy use cases.
  std::shared_ptr<adapters::IBackendAdapter> BuildBackendAdapter() { return backend_->GetInstance(); }
  std::shared_ptr<usecases::IClientRequestSendUseCase> BuildClientRequestSendUseCase() {
    return client_request_->GetInstance();
  }
  std::shared_ptr<usecases::IClientPolicyRefreshUseCase> BuildClientPolicyRefreshUseCase() {
    return policy_refresh_->GetInstance();
  }
  // The one client-policy refresh schedule of the process, however often the
  // library is locked and opened; null without the policy use cases.
  std::shared_ptr<features::refresh_policy::PolicySchedule> BuildPolicySchedule();
  std::shared_ptr<usecases::IClientStateReadUseCase> BuildClientStateReadUseCase() {
    return client_state_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountRequestSendUseCase> BuildAccountRequestSendUseCase() {
    return account_request_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountReadUseCase> BuildAccountReadUseCase() { return account_read_->GetInstance(); }
  std::shared_ptr<usecases::IAccountSignInUseCase> BuildAccountSignInUseCase() { return sign_in_->GetInstance(); }
  std::shared_ptr<usecases::IAccountRegisterUseCase> BuildAccountRegisterUseCase() {
    return account_register_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountUnlockUseCase> BuildAccountUnlockUseCase() {
    return account_unlock_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountPendingOperationUseCase> BuildAccountPendingUseCase() {
    return account_pending_->GetInstance();
  }
  // The proof and the credential preparation that every reauthenticated
  // change shares, and the changes built on them.
  std::shared_ptr<usecases::IAccountActionProveUseCase> BuildAccountActionProveUseCase() {
    return account_action_prove_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountCredentialPrepareUseCase> BuildAccountCredentialPrepareUseCase() {
    return account_credential_prepare_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountPasswordChangeUseCase> BuildAccountPasswordChangeUseCase() {
    return account_password_change_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountRecoveryKeyRenewUseCase> BuildAccountRecoveryKeyRenewUseCase() {
    return account_recovery_key_renew_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountDeleteUseCase> BuildAccountDeleteUseCase() {
    return account_delete_->GetInstance();
  }
  // A forgotten password reset with the recovery phrase; null without the
  // account service chain or the key adapters.
  std::shared_ptr<usecases::IAccountPasswordRecoverUseCase> BuildAccountPasswordRecoverUseCase() {
    return account_password_recover_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountRotateKeysUseCase> BuildAccountRotateKeysUseCase() {
    return account_rotate_keys_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountStartOverUseCase> BuildAccountStartOverUseCase() {
    return account_start_over_->GetInstance();
  }
  std::shared_ptr<adapters::e2e::IFingerprintAdapter> BuildFingerprintAdapter() { return fingerprint_->GetInstance(); }
  // Publishing's start-up half: an interrupted commit is reconciled.
  std::shared_ptr<usecases::IAccountPublishReconcileUseCase> BuildAccountPublishReconcileUseCase() {
    return account_publish_reconcile_->GetInstance();
  }
  // Signing this computer out, every computer out, and the local signature.
  std::shared_ptr<usecases::IAccountSignOutUseCase> BuildAccountSignOutUseCase() {
    return account_sign_out_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountSessionsRevokeUseCase> BuildAccountSessionsRevokeUseCase() {
    return account_sessions_revoke_->GetInstance();
  }
  std::shared_ptr<usecases::IAccountSignatureSetUseCase> BuildAccountSignatureSetUseCase() {
    return account_signature_set_->GetInstance();
  }
  // The one banner of the process that tells when this version may no
  // longer use the online features; every shell shows it while it runs.
  std::shared_ptr<features::network_notice::NetworkNotice> BuildNetworkNotice() {
    return network_notice_->GetInstance();
  }
  // The name of the keyring item that holds a storage provider's token for
  // the signed-in account, computed at each call from the stored session and
  // handle: "<base>:<account id>:<32 hex of the handle's digest>", empty
  // while nobody is signed in.
  std::function<std::string()> ScopedKeyringKey(const std::string& base);

  // Storage providers and the backup. The owner-document adapters are
  // reached as dependencies only; the accessors below exist for tests.
  adapters::HTTPAdapter BuildStorageHTTPAdapter() { return *storage_http_->GetInstance(); }
  std::shared_ptr<features::cloud_backup::GoogleClientIDProvider> BuildGoogleClientIDProvider() {
    return google_client_id_->GetInstance();
  }
  std::shared_ptr<adapters::IOAuthAdapter> BuildGoogleDriveOAuthAdapter() { return gdrive_oauth_->GetInstance(); }
  std::shared_ptr<adapters::IGoogleDriveStorageAdapter> BuildGoogleDriveStorageAdapter() {
    return gdrive_storage_->GetInstance();
  }
  std::shared_ptr<adapters::IOAuthAdapter> BuildDropboxOAuthAdapter() { return dropbox_oauth_->GetInstance(); }
  std::shared_ptr<adapters::IDropboxStorageAdapter> BuildDropboxStorageAdapter() {
    return dropbox_storage_->GetInstance();
  }
  std::shared_ptr<adapters::IMultiBackupStorageAdapter> BuildMultiBackupStorageAdapter() {
    return multi_backup_storage_->GetInstance();
  }
  // Forgets the storage providers' tokens of the account `account_id` with
  // `handle` (both providers' items and the unscoped ones of older
  // versions) and the connections' records of it in memory; a keyring that
  // fails is logged. Any thread; blocks on the keyring.
  void ClearBackupOAuthTokens(int64_t account_id, const std::string& handle);
  // ClearBackupOAuthTokens, for the account use cases that settle an
  // account as deleted (account_deleted.h).
  usecases::AccountDeletedFunc AccountDeletedCleanUp();
  std::shared_ptr<usecases::IBackupKeyReadUseCase> BuildBackupKeyReadUseCase() { return backup_keys_->GetInstance(); }
  std::shared_ptr<usecases::IBackupMediaSyncUseCase> BuildBackupMediaSyncUseCase() {
    return backup_media_sync_->GetInstance();
  }
  std::shared_ptr<usecases::IBackupSnapshotCreateUseCase> BuildBackupSnapshotCreateUseCase() {
    return backup_snapshot_->GetInstance();
  }
  std::shared_ptr<usecases::IBackupUnchangedUseCase> BuildBackupUnchangedUseCase() {
    return backup_unchanged_->GetInstance();
  }
  std::shared_ptr<usecases::IBackupRestoreManifestLoadUseCase> BuildBackupRestoreManifestLoadUseCase() {
    return backup_manifest_load_->GetInstance();
  }
  // The restore catalog, the restore (chosen files, or the whole library)
  // and its preview; null without the library's repositories.
  std::shared_ptr<usecases::IBackupRestoreCatalogUseCase> BuildBackupRestoreCatalogUseCase() {
    return backup_restore_catalog_->GetInstance();
  }
  std::shared_ptr<usecases::IBackupRestoreUseCase> BuildBackupRestoreUseCase() { return backup_restore_->GetInstance(); }
  std::shared_ptr<usecases::IBackupRestorePreviewUseCase> BuildBackupRestorePreviewUseCase() {
    return backup_restore_preview_->GetInstance();
  }
  std::shared_ptr<usecases::IBackupManifestRekeyUseCase> BuildBackupManifestRekeyUseCase() {
    return backup_rekey_->GetInstance();
  }
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> BuildOwnerDocumentAdapter() { return owner_doc_->GetInstance(); }
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> BuildAccountCipherAdapter() {
    return account_cipher_->GetInstance();
  }

  // Self-update and diagnostics. Null while the database cannot be opened.
  std::shared_ptr<adapters::IReleaseManifestAdapter> BuildReleaseManifestAdapter() { return releases_->GetInstance(); }
  std::shared_ptr<adapters::IUpdateDownloadAdapter> BuildUpdateDownloadAdapter() { return downloads_->GetInstance(); }
  // The installer over APPIMAGE as the environment names it when first asked.
  std::shared_ptr<adapters::IUpdateInstallerAdapter> BuildUpdateInstallerAdapter() { return installer_->GetInstance(); }
  std::shared_ptr<usecases::IAppUpdateCheckUseCase> BuildAppUpdateCheckUseCase() { return update_check_->GetInstance(); }
  std::shared_ptr<usecases::IAppUpdateDownloadUseCase> BuildAppUpdateDownloadUseCase() {
    return update_download_->GetInstance();
  }
  std::shared_ptr<usecases::IAppUpdateInstallUseCase> BuildAppUpdateInstallUseCase() {
    return update_install_->GetInstance();
  }
  // Built during the first library preparation: loads the stored consent
  // and becomes the logger's diagnostics capture from then on.
  std::shared_ptr<usecases::DiagnosticConsentUseCase> BuildDiagnosticConsentUseCase() {
    return diagnostic_consent_->GetInstance();
  }
  // At exit, while the database is still open: closes the consent use case,
  // if it was built, and logs how many events could not be kept. Later calls
  // do nothing.
  void CloseDiagnostics();

 private:
  template <class T>
  using Slot = std::unique_ptr<lib::Singleton<std::shared_ptr<T>>>;

  void MakeInfrastructureSlots();
  void MakeRepositorySlots();
  void MakeUseCaseSlots();
  void MakeLibraryUseCaseSlots();
  void MakePeopleUseCaseSlots();
  void MakeMissingPhotoUseCaseSlots();
  void MakeUpdateSlots();
  void MakeAccountClientSlots();
  void MakeAccountSignInSlots();
  void MakeAccountChangeSlots();
  void MakeAccountSessionSlots();
  void MakeEncryptionSlots();
  void MakeStorageSlots();
  void MakeBackupSlots();
  usecases::LibraryMoveDeps MoveDeps();
  usecases::LibraryDeletionDeps DeletionDeps();
  // The source of new account keys: the settings' own, else the system's.
  std::shared_ptr<adapters::primitives::IRandomSource> KeyRandom() const;
  // Null, with the reason logged under `what`, when the account service's
  // address makes no recovery adapter.
  std::shared_ptr<adapters::e2e::IRecoveryAdapter> RecoveryAdapterOrLog(const char* what);

  const Context ctx_;
  const std::string db_path_;
  const ContainerSettings settings_;
  Context lifetime_;
  Context::CancelFunc end_lifetime_;

  Slot<adapters::ILoggerAdapter> log_;
  std::unique_ptr<adapters::imaging::VipsWarningRoute> vips_warnings_;  // made with the logger
  Slot<adapters::SqliteAdapter> db_;
  Slot<adapters::ITimeAdapter> clock_;
  Slot<adapters::IFsAdapter> fs_;
  Slot<adapters::IImageAdapter> img_;
  Slot<adapters::IEmbeddingSerializerAdapter> emb_;
  Slot<adapters::IFaceDetectorAdapter> face_detector_;
  Slot<adapters::IKeyringAdapter> keyring_;
  Slot<adapters::IIdempotencyKeyAdapter> idempotency_;
  Slot<adapters::IAsyncAdapter> async_;
  Slot<adapters::e2e::IKekAdapter> kek_;
  Slot<adapters::e2e::IHpkeAdapter> hpke_;
  Slot<adapters::e2e::IBip39Adapter> bip39_;
  Slot<usecases::IAccountMasterKeyCheckUseCase> master_check_;
  Slot<usecases::AccountOperationUseCase> account_operation_;
  Slot<usecases::ILibraryAccessUnlockUseCase> library_unlock_;
  Slot<usecases::ILibraryAccessRecoverUseCase> library_recover_;
  Slot<usecases::ILibraryAccessAcceptUseCase> library_accept_;
  Slot<adapters::IAsyncAdapter> backup_operation_;

  Slot<repositories::LibraryWriteRepository> library_writes_;
  Slot<usecases::LibraryWriteUseCase> library_lock_;
  Slot<adapters::IDbAdapter> library_db_;
  Slot<repositories::IAlbumRepository> albums_;
  Slot<repositories::IAlbumSubFoldersRepository> album_sub_folders_;
  Slot<repositories::IPhotoRepository> photos_;
  Slot<repositories::IFaceRepository> faces_;
  Slot<repositories::ILibraryMoveRepository> library_moves_;
  Slot<repositories::ILibraryDeletionRepository> library_deletions_;
  Slot<repositories::IFaceRejectionRepository> face_rejections_;
  Slot<repositories::IPersonRepository> people_;
  Slot<repositories::IAppStateRepository> app_state_;
  Slot<repositories::IAppUpdateRepository> app_update_;
  Slot<repositories::IAccountKeyringRepository> account_keyring_;

  Slot<usecases::CheckFaceModelsUseCase> check_models_;
  Slot<usecases::IPhotoThumbnailReadUseCase> read_thumb_;
  Slot<usecases::IPhotoThumbnailEnsureUseCase> ensure_thumb_;
  Slot<usecases::IPasswordStrengthCheckUseCase> password_check_;
  Slot<usecases::LibraryAccessReadUseCase> library_read_;
  Slot<usecases::ILibraryItemMoveUseCase> library_move_;
  Slot<usecases::ILibraryItemMovePrepareUseCase> library_move_prepare_;
  Slot<usecases::ILibraryItemMoveRecoverUseCase> library_move_recover_;
  Slot<usecases::ILibraryItemDeletePreviewUseCase> library_delete_preview_;
  Slot<usecases::ILibraryItemDeleteUseCase> library_delete_;
  Slot<usecases::IAlbumVerifyUseCase> verify_;
  Slot<usecases::IAlbumRegisterUseCase> register_;
  Slot<usecases::IAlbumRelocateUseCase> relocate_;
  Slot<usecases::IAlbumScanUseCase> scan_;
  Slot<usecases::IAlbumRescanAllUseCase> rescan_all_;
  Slot<usecases::IPersonSuggestUseCase> person_suggest_;
  Slot<usecases::IFaceGuessRejectUseCase> face_reject_;
  Slot<usecases::IFaceAssignUseCase> face_assign_;
  Slot<usecases::IPersonCreateUseCase> person_create_;
  Slot<usecases::IPersonUpdateUseCase> person_update_;
  Slot<usecases::IPersonDeletionReadUseCase> person_deletion_read_;
  Slot<usecases::IPersonDeleteUseCase> person_delete_;
  Slot<usecases::IPhotoMissingDeleteUseCase> delete_missing_;
  Slot<usecases::IPhotoMissingDeletePreviewUseCase> delete_missing_preview_;
  Slot<usecases::IPhotoMissingDeleteAlbumPreviewUseCase> delete_missing_album_preview_;

  // The one client-state signal whose listeners the three client-policy use
  // cases share; constant after construction.
  const std::shared_ptr<usecases::ClientStateSignal> client_signal_ = std::make_shared<usecases::ClientStateSignal>();
  Slot<adapters::IBackendAdapter> backend_;
  Slot<usecases::IClientRequestSendUseCase> client_request_;
  Slot<usecases::IClientPolicyRefreshUseCase> policy_refresh_;
  Slot<usecases::IClientStateReadUseCase> client_state_;
  Slot<repositories::IAccountClientRepository> account_repository_;
  Slot<usecases::IAccountAuthRequestSendUseCase> account_auth_send_;
  Slot<usecases::AccountRefreshUseCase> account_refresh_;
  Slot<usecases::IAccountRequestSendUseCase> account_request_;
  Slot<usecases::IAccountAuthSnapshotReadUseCase> account_snapshot_;
  Slot<adapters::opaque::IOpaqueClientAdapter> account_opaque_;
  Slot<usecases::IAccountLoginUseCase> account_login_;
  Slot<usecases::IAccountPublishUseCase> account_publish_;
  Slot<usecases::IAccountPublishReconcileUseCase> account_publish_reconcile_;
  Slot<usecases::IAccountSignInCompleteUseCase> account_sign_in_complete_;
  Slot<usecases::IAccountMasterKeyReadUseCase> account_master_read_;
  Slot<usecases::IAccountAutoSignInUseCase> account_auto_sign_in_;
  Slot<usecases::IAccountPendingOperationUseCase> account_pending_;
  Slot<usecases::IAccountReadUseCase> account_read_;
  Slot<usecases::IAccountSignInUseCase> sign_in_;
  Slot<usecases::IAccountRegisterUseCase> account_register_;
  Slot<usecases::IAccountUnlockUseCase> account_unlock_;
  Slot<usecases::IAccountActionProveUseCase> account_action_prove_;
  Slot<usecases::IAccountCredentialPrepareUseCase> account_credential_prepare_;
  Slot<usecases::IAccountPasswordChangeUseCase> account_password_change_;
  Slot<usecases::IAccountRecoveryKeyRenewUseCase> account_recovery_key_renew_;
  Slot<usecases::IAccountDeleteUseCase> account_delete_;
  Slot<usecases::IAccountPasswordRecoverUseCase> account_password_recover_;
  Slot<usecases::IAccountRotateKeysUseCase> account_rotate_keys_;
  Slot<usecases::IAccountStartOverUseCase> account_start_over_;
  Slot<adapters::e2e::IFingerprintAdapter> fingerprint_;
  Slot<adapters::e2e::IOwnerDocumentAdapter> owner_doc_;
  Slot<adapters::e2e::IOwnerDocumentAdapter> account_cipher_;
  Slot<adapters::e2e::IDekAdapter> dek_;
  Slot<adapters::e2e::IObjectIDAdapter> object_id_;
  Slot<usecases::IAccountSignOutUseCase> account_sign_out_;
  Slot<usecases::IAccountSessionsRevokeUseCase> account_sessions_revoke_;
  Slot<usecases::IAccountSignatureSetUseCase> account_signature_set_;
  Slot<features::network_notice::NetworkNotice> network_notice_;

  Slot<adapters::HTTPAdapter> storage_http_;
  Slot<features::cloud_backup::GoogleClientIDProvider> google_client_id_;
  Slot<adapters::IOAuthAdapter> gdrive_oauth_;
  Slot<adapters::IGoogleDriveStorageAdapter> gdrive_storage_;
  Slot<adapters::IOAuthAdapter> dropbox_oauth_;
  Slot<adapters::IDropboxStorageAdapter> dropbox_storage_;
  Slot<adapters::IMultiBackupStorageAdapter> multi_backup_storage_;
  Slot<usecases::IBackupManifestRekeyUseCase> backup_rekey_;
  Slot<usecases::IBackupKeyReadUseCase> backup_keys_;
  Slot<usecases::IBackupMediaSyncUseCase> backup_media_sync_;
  Slot<usecases::IBackupSnapshotCreateUseCase> backup_snapshot_;
  Slot<usecases::IBackupUnchangedUseCase> backup_unchanged_;
  Slot<usecases::IBackupRestoreManifestLoadUseCase> backup_manifest_load_;
  Slot<usecases::IBackupRestoreCatalogUseCase> backup_restore_catalog_;
  Slot<usecases::IBackupRestoreUseCase> backup_restore_;
  Slot<usecases::IBackupRestorePreviewUseCase> backup_restore_preview_;

  Slot<adapters::IReleaseManifestAdapter> releases_;
  Slot<adapters::IUpdateDownloadAdapter> downloads_;
  Slot<adapters::IUpdateInstallerAdapter> installer_;
  Slot<usecases::IAppUpdateCheckUseCase> update_check_;
  Slot<usecases::IAppUpdateDownloadUseCase> update_download_;
  Slot<usecases::IAppUpdateInstallUseCase> update_install_;
  Slot<usecases::DiagnosticConsentUseCase> diagnostic_consent_;
  std::atomic<bool> diagnostics_built_{false};  // set once the consent use case exists
  std::atomic<bool> diagnostics_closed_{false};  // CloseDiagnostics ran
  Slot<features::refresh_policy::PolicySchedule> policy_;
  std::atomic<bool> policy_built_{false};  // set once the schedule exists
};

// The folder that holds the database file, joined with `name`: the
// thumbnails and downloaded updates live beside the database.
std::string BesideDatabase(const std::string& db_path, const std::string& name);
// The thumbnails folder of the database at `db_path`.
std::string ThumbnailsDirOf(const std::string& db_path);

}  // namespace hollvane::app
