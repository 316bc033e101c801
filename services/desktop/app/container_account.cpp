// The container's account slots: the account service client, the
// client-policy use cases, the account records and the sign-in chain, and
// the encryption adapters they share with the backup.
#include "core/build_stamp.h"
#include "core/data/adapters/e2e/action_codec_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/account/oauth_connection.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/usecases/backup/backup_oauth_keyring_key.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/network_unlock.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::app {
namespace {

// The pending store's own prefix and magic, so that it and the backup's
// owner documents never open each other's documents.
constexpr const char* kPendingStorePrefix = "tqjnjcws-yhczuc-mzmbfqj-y7";
// The prefix and magic go together into account_cipher_ and nowhere else here. Since they decide
// which documents an adapter will open, changing either one would cut account_cipher_ off from
// pending documents already on disk.
constexpr const char* kPendingStoreMagic = "HLVP";

}  // namespace

// Assigns one builder lambda per slot. A lambda fetches its dependencies when it runs, so the
// order of the assignments does not matter, but the other Make...Slots functions must have run
// before a slot is first asked for. A missing required dependency gives null, and the null travels
// on: without a database account_repository_ is null, so account_snapshot_ and account_read_ are
// null too, then account_sign_in_complete_, and with it sign_in_ and account_auto_sign_in_.
void Container::MakeAccountClientSlots() {
  backend_ = lib::NewSingleton<std::shared_ptr<adapters::IBackendAdapter>>([this] {
    // The client header value is worked out once, together with the adapter, and stays fixed for
    // as long as that adapter lives. The lambda reads settings_ through this, so the container
    // must outlive the slot.
    return adapters::NewBackendAdapter(settings_.account_service_url,
                                       adapters::ClientHeaderValue(core::Version, core::RunBuild()));
  });
  // client_signal_ goes into this use case, into policy_refresh_ and into client_state_, which
  // ties the three together outside the state repository. A new use case that takes part in the
  // same exchange needs this same member, not a signal of its own.
  client_request_ = lib::NewSingleton<std::shared_ptr<usecases::IClientRequestSendUseCase>>(
      [this]() -> std::shared_ptr<usecases::IClientRequestSendUseCase> {
        auto api = BuildBackendAdapter();
        auto state = BuildAppStateRepository();
        if (!state) return nullptr;
        return std::make_shared<usecases::ClientRequestSendUseCase>(api, state, RunningAppVersion(), client_signal_);
      });
  policy_refresh_ = lib::NewSingleton<std::shared_ptr<usecases::IClientPolicyRefreshUseCase>>(
      [this]() -> std::shared_ptr<usecases::IClientPolicyRefreshUseCase> {
        auto api = BuildBackendAdapter();
        auto state = BuildAppStateRepository();
        if (!state) return nullptr;
        return std::make_shared<usecases::ClientPolicyRefreshUseCase>(api, state, BuildTimeAdapter(),
                                                                      RunningAppVersion(), client_signal_);
      });
  client_state_ = lib::NewSingleton<std::shared_ptr<usecases::IClientStateReadUseCase>>(
      [this]() -> std::shared_ptr<usecases::IClientStateReadUseCase> {
        auto state = BuildAppStateRepository();
        if (!state) return nullptr;
        return std::make_shared<usecases::ClientStateReadUseCase>(state, BuildTimeAdapter(), RunningAppVersion(),
                                                                  client_signal_);
      });
  // Ask for the schedule through BuildPolicySchedule, not through this slot. That method also sets
  // policy_built_, and without the flag EndLifetime would not stop the schedule.
  policy_ = lib::NewSingleton<std::shared_ptr<features::refresh_policy::PolicySchedule>>(
      [this]() -> std::shared_ptr<features::refresh_policy::PolicySchedule> {
        auto refresh = BuildClientPolicyRefreshUseCase();
        auto state = BuildClientStateReadUseCase();
        if (!refresh || !state) return nullptr;
        return std::make_shared<features::refresh_policy::PolicySchedule>(refresh, state, BuildLogger());
      });
  account_repository_ = lib::NewSingleton<std::shared_ptr<repositories::IAccountClientRepository>>(
      [this]() -> std::shared_ptr<repositories::IAccountClientRepository> {
        auto db = BuildDB();
        if (!db) return nullptr;
        return std::make_shared<repositories::AccountClientRepository>(db);
      });
  // Wraps the plain client send with retries. The sign-in, change and session slots that take
  // account_auth_send_ share these retry settings, whereas account_request_ takes the plain send
  // directly and meets them just through account_refresh_.
  account_auth_send_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountAuthRequestSendUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountAuthRequestSendUseCase> {
        auto send = BuildClientRequestSendUseCase();
        if (!send) return nullptr;
        // The options are moved into the use case below, so they have to be complete before that
        // call; a field set afterwards would have no effect on it.
        usecases::AccountAuthRetryOptions retry;
        retry.Backoff = models::kDefaultRetryBackoff;
        retry.MaxAttempts = 3;
        // No random source of its own: the jitter then comes from the
        // system's cryptographic source.
        return std::make_shared<usecases::AccountAuthRequestSendUseCase>(send, std::move(retry));
      });
  // Takes account_auth_send_ and not account_request_, because account_request_ itself needs
  // account_refresh_. Wiring it the other way round would make the two slots wait for each other
  // while building.
  account_refresh_ = lib::NewSingleton<std::shared_ptr<usecases::AccountRefreshUseCase>>(
      [this]() -> std::shared_ptr<usecases::AccountRefreshUseCase> {
        auto send = account_auth_send_->GetInstance();
        auto keyring = BuildAccountKeyringRepository();
        auto clock = BuildTimeAdapter();
        auto operation = BuildAccountOperationUseCase();
        if (!send || !operation) return nullptr;
        return std::make_shared<usecases::AccountRefreshUseCase>(send, keyring, clock, operation);
      });
  account_request_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountRequestSendUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountRequestSendUseCase> {
        auto send = BuildClientRequestSendUseCase();
        auto refresh = account_refresh_->GetInstance();
        auto keyring = BuildAccountKeyringRepository();
        auto state = BuildAppStateRepository();
        // The keyring and the clock are handed on as they come; a null send, refresh or state is
        // what withholds this slot.
        if (!send || !refresh || !state) return nullptr;
        return std::make_shared<usecases::AccountRequestSendUseCase>(send, refresh, keyring, state,
                                                                     BuildTimeAdapter());
      });
  account_snapshot_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountAuthSnapshotReadUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountAuthSnapshotReadUseCase> {
        auto send = account_auth_send_->GetInstance();
        auto keyring = BuildAccountKeyringRepository();
        auto repository = account_repository_->GetInstance();
        auto refresh = account_refresh_->GetInstance();
        if (!send || !repository || !refresh) return nullptr;
        return std::make_shared<usecases::AccountAuthSnapshotReadUseCase>(send, keyring, repository, refresh,
                                                                          BuildTimeAdapter());
      });
  // The account repository arrives here under the name versions; it is the same object that the
  // snapshot and sign-in slots use. AccountDeletedCleanUp() is called while the slot builds and
  // its result is kept by the use case. account_pending_ gets its clean-up from the same method,
  // so a change there reaches both paths.
  account_read_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountReadUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountReadUseCase> {
        auto send = BuildAccountRequestSendUseCase();
        auto keyring = BuildAccountKeyringRepository();
        auto state = BuildAppStateRepository();
        auto versions = account_repository_->GetInstance();
        auto operation = BuildAccountOperationUseCase();
        if (!send || !state || !versions || !operation) return nullptr;
        return std::make_shared<usecases::AccountReadUseCase>(send, keyring, state, versions, operation,
                                                              AccountDeletedCleanUp());
      });
}

// The slots build on one another: account_opaque_ and account_auth_send_ feed account_login_,
// which joins account_snapshot_ and account_publish_ in account_sign_in_complete_. Both sign_in_
// and account_auto_sign_in_ then take the login and the completion. A null in the middle therefore
// disables both ways of signing in, while account_login_ itself may still exist.
void Container::MakeAccountSignInSlots() {
  account_opaque_ = lib::NewSingleton<std::shared_ptr<adapters::opaque::IOpaqueClientAdapter>>(
      [this]() -> std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> {
        auto opaque = adapters::opaque::NewOpaqueClientAdapter(settings_.account_service_url, BuildAsyncAdapter());
        // The factory returns a result that holds either an adapter or an error, so it may be
        // dereferenced just after this test. On an error the slot is null, and it is null even
        // when there is no logger to take the message.
        if (!opaque.ok()) {
          if (auto log = BuildLogger()) log->Error("native auth: configuration", models::LogValue(opaque.error().Message()));
          return nullptr;
        }
        return *opaque;
      });
  account_login_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountLoginUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountLoginUseCase> {
        auto send = account_auth_send_->GetInstance();
        auto opaque = account_opaque_->GetInstance();
        // A failed OPAQUE client does not stop the login slot, but account_register_,
        // account_action_prove_ and account_credential_prepare_ test for it and return null. The
        // result is a login object that exists while registration and the proving of account
        // actions do not.
        if (!send) return nullptr;
        // Without an OPAQUE client the login reports itself unavailable.
        return std::make_shared<usecases::AccountLoginUseCase>(send, opaque, BuildTimeAdapter());
      });
  account_publish_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountPublishUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountPublishUseCase> {
        auto operation = BuildAccountOperationUseCase();
        auto accept = BuildLibraryAccessAcceptUseCase();
        auto keyring = BuildAccountKeyringRepository();
        auto state = BuildAppStateRepository();
        auto repository = account_repository_->GetInstance();
        auto kek = BuildKekAdapter();
        // A missing KEK adapter or library accept use case withholds publishing, and through
        // account_publish_ also the completion of a sign-in and the pending operations. The
        // keyring and the logger are passed on without a test.
        if (!operation || !accept || !state || !repository || !kek) return nullptr;
        return std::make_shared<usecases::AccountPublishUseCase>(operation, accept, keyring, state, repository, kek,
                                                                 BuildLogger());
      });
  // Makes its own library access repository over the shared database instead of asking for the
  // library use cases. It therefore needs nothing but the state repository and the database, and
  // can be built when the KEK adapter or the operation use case, which account_publish_ requires,
  // is missing.
  account_publish_reconcile_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountPublishReconcileUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountPublishReconcileUseCase> {
        auto state = BuildAppStateRepository();
        auto db = BuildDB();
        if (!state || !db) return nullptr;
        return std::make_shared<usecases::AccountPublishReconcileUseCase>(
            state, std::make_shared<repositories::LibraryAccessRepository>(db));
      });
  account_sign_in_complete_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountSignInCompleteUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountSignInCompleteUseCase> {
        auto repository = account_repository_->GetInstance();
        auto operation = BuildAccountOperationUseCase();
        auto login = account_login_->GetInstance();
        auto snapshot = account_snapshot_->GetInstance();
        auto kek = BuildKekAdapter();
        auto check = BuildAccountMasterKeyCheckUseCase();
        auto publish = account_publish_->GetInstance();
        auto keyring = BuildAccountKeyringRepository();
        auto state = BuildAppStateRepository();
        // Eight of the nine dependencies are required here; the keyring is the one that is passed
        // on untested. A dependency added to the constructor belongs in this test as well if the
        // use case cannot work without it.
        if (!repository || !operation || !login || !snapshot || !kek || !check || !publish || !state) return nullptr;
        return std::make_shared<usecases::AccountSignInCompleteUseCase>(repository, operation, login, snapshot, kek,
                                                                        check, publish, keyring, state);
      });
  // Shared by the password change, the recovery key renewal and the key rotation. Deletion,
  // password recovery and starting over are wired without it, so they do not depend on this slot.
  account_master_read_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountMasterKeyReadUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountMasterKeyReadUseCase> {
        auto keyring = BuildAccountKeyringRepository();
        auto check = BuildAccountMasterKeyCheckUseCase();
        auto repository = account_repository_->GetInstance();
        auto library = BuildLibraryAccessReadUseCase();
        if (!check || !repository || !library) return nullptr;
        return std::make_shared<usecases::AccountMasterKeyReadUseCase>(keyring, check, repository, library);
      });
  // Unlike sign_in_, the automatic sign-in is not given the pending store, so it has no way here
  // to continue a stored request. It takes the state repository and the library access reader
  // instead, and requires both.
  account_auto_sign_in_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountAutoSignInUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountAutoSignInUseCase> {
        auto operation = BuildAccountOperationUseCase();
        auto repository = account_repository_->GetInstance();
        auto state = BuildAppStateRepository();
        auto library = BuildLibraryAccessReadUseCase();
        auto login = account_login_->GetInstance();
        auto complete = account_sign_in_complete_->GetInstance();
        if (!operation || !repository || !state || !library || !login || !complete) return nullptr;
        return std::make_shared<usecases::AccountAutoSignInUseCase>(operation, repository, state, library, login,
                                                                    complete);
      });
  // Ties the stored operations to the steps that finish them: login, snapshot, publish and, for a
  // rotation, the backup. The cipher comes from account_cipher_, which MakeEncryptionSlots
  // assigns, so that function must have run before this slot is built.
  account_pending_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountPendingOperationUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountPendingOperationUseCase> {
        auto operation = BuildAccountOperationUseCase();
        auto repository = account_repository_->GetInstance();
        auto library = BuildLibraryAccessReadUseCase();
        auto cipher = account_cipher_->GetInstance();
        auto kek = BuildKekAdapter();
        auto check = BuildAccountMasterKeyCheckUseCase();
        auto login = account_login_->GetInstance();
        auto snapshot = account_snapshot_->GetInstance();
        auto publish = account_publish_->GetInstance();
        auto state = BuildAppStateRepository();
        auto keyring = BuildAccountKeyringRepository();
        auto clock = BuildTimeAdapter();
        auto backup_lock = BuildBackupOperationAdapter();
        // Without a backup there is nothing to re-key; a rotation completes anyway.
        auto rekey = BuildBackupManifestRekeyUseCase();
        auto send = account_auth_send_->GetInstance();
        // rekey is left out of this test because null is a normal value for it. Adding it would
        // take the pending store away from every user without a backup, and registration and the
        // account changes with it.
        if (!operation || !repository || !library || !cipher || !kek || !check || !login || !snapshot || !publish ||
            !state || !send) {
          return nullptr;
        }
        return std::make_shared<usecases::AccountPendingUseCase>(operation, repository, library, cipher, kek, check,
                                                                 login, snapshot, publish, state, keyring, clock,
                                                                 backup_lock, rekey, send, AccountDeletedCleanUp());
      });
  sign_in_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountSignInUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountSignInUseCase> {
        auto operation = BuildAccountOperationUseCase();
        auto repository = account_repository_->GetInstance();
        // Null while the pending store cannot be built: the sign-in then
        // refuses a stored request instead of overwriting it.
        std::shared_ptr<usecases::IAccountPendingContinueUseCase> pending = BuildAccountPendingUseCase();
        auto login = account_login_->GetInstance();
        auto complete = account_sign_in_complete_->GetInstance();
        // pending is missing from this test on purpose. It is held through the narrower
        // IAccountPendingContinueUseCase, so the sign-in can continue a stored operation but
        // cannot reach the rest of the pending use case.
        if (!operation || !repository || !login || !complete) return nullptr;
        return std::make_shared<usecases::AccountSignInUseCase>(operation, repository, pending, login, complete);
      });
  account_register_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountRegisterUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountRegisterUseCase> {
        auto operation = BuildAccountOperationUseCase();
        auto repository = account_repository_->GetInstance();
        auto pending = BuildAccountPendingUseCase();
        auto opaque = account_opaque_->GetInstance();
        auto password = BuildPasswordStrengthCheckUseCase();
        auto kek = BuildKekAdapter();
        auto hpke = BuildHpkeAdapter();
        auto bip39 = BuildBip39Adapter();
        auto send = account_auth_send_->GetInstance();
        // The recovery adapter is tried before the other dependencies are tested. A service URL it
        // rejects is therefore logged even when the slot would have been null for another reason.
        auto recovery = RecoveryAdapterOrLog("native auth: configuration");
        if (!recovery) return nullptr;
        // Without the pending store a registration could not be completed
        // after a lost answer: none is offered.
        if (!operation || !repository || !pending || !opaque || !password || !kek || !hpke || !bip39 || !send) {
          return nullptr;
        }
        return std::make_shared<usecases::AccountRegisterUseCase>(
            operation, repository, pending, opaque, password, kek, hpke, recovery, bip39,
            KeyRandom(),
            BuildIdempotencyKeyAdapter(), BuildTimeAdapter(), send, BuildLibraryAccessReadUseCase(),
            BuildAppStateRepository());
      });
  // Takes the whole sign-in use case, not just the login, so whatever withholds sign_in_ withholds
  // the unlock too. The keyring is passed on without a test.
  account_unlock_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountUnlockUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountUnlockUseCase> {
        auto keyring = BuildAccountKeyringRepository();
        auto send = account_auth_send_->GetInstance();
        auto sign_in = BuildAccountSignInUseCase();
        if (!send || !sign_in) return nullptr;
        return std::make_shared<usecases::AccountUnlockUseCase>(keyring, send, sign_in);
      });
}

// The six account changes combine two helpers. Password change and starting over take both prepare
// and prove; password recovery takes prepare alone; recovery key renewal, deletion and key
// rotation take prove alone. All six refuse to build without the pending store, so one failure in
// account_cipher_ switches all of them off at once.
void Container::MakeAccountChangeSlots() {
  account_action_prove_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountActionProveUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountActionProveUseCase> {
        auto send = account_auth_send_->GetInstance();
        auto opaque = account_opaque_->GetInstance();
        if (!send || !opaque) return nullptr;
        // The service URL passed here is the same setting that account_opaque_ and the recovery
        // adapter are built from. Keep them on one source: a use case that names a different
        // address than its OPAQUE client would mix two services in one exchange.
        return std::make_shared<usecases::AccountActionProveUseCase>(
            send, opaque, std::make_shared<adapters::e2e::ActionCodecAdapter>(), settings_.account_service_url);
      });
  account_credential_prepare_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountCredentialPrepareUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountCredentialPrepareUseCase> {
        auto send = account_auth_send_->GetInstance();
        auto opaque = account_opaque_->GetInstance();
        if (!send || !opaque) return nullptr;
        // Built after the send and OPAQUE tests, so a slot that is already refused adds no
        // recovery error to the log. In account_register_ and account_recovery_key_renew_ the
        // order is the reverse, and the error is logged either way.
        auto recovery = RecoveryAdapterOrLog("native recovery: configuration");
        if (!recovery) return nullptr;
        return std::make_shared<usecases::AccountCredentialPrepareUseCase>(send, opaque, recovery, BuildTimeAdapter(),
                                                                           settings_.account_service_url);
      });
  account_password_change_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountPasswordChangeUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountPasswordChangeUseCase> {
        auto operation = BuildAccountOperationUseCase();
        auto repository = account_repository_->GetInstance();
        auto snapshot = account_snapshot_->GetInstance();
        auto prepare = BuildAccountCredentialPrepareUseCase();
        auto prove = BuildAccountActionProveUseCase();
        auto pending = BuildAccountPendingUseCase();
        auto master = account_master_read_->GetInstance();
        auto kek = BuildKekAdapter();
        auto password = BuildPasswordStrengthCheckUseCase();
        auto state = BuildAppStateRepository();
        // The idempotency and time adapters are fetched in the constructor call below and are not
        // part of this test. What is tested are the ten dependencies held in local variables.
        if (!operation || !repository || !snapshot || !prepare || !prove || !pending || !master || !kek || !password ||
            !state) {
          return nullptr;
        }
        return std::make_shared<usecases::AccountPasswordChangeUseCase>(
            operation, repository, snapshot, prepare, prove, pending, master, kek, password, state,
            BuildIdempotencyKeyAdapter(), BuildTimeAdapter());
      });
  account_recovery_key_renew_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountRecoveryKeyRenewUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountRecoveryKeyRenewUseCase> {
        auto operation = BuildAccountOperationUseCase();
        auto repository = account_repository_->GetInstance();
        auto snapshot = account_snapshot_->GetInstance();
        auto prove = BuildAccountActionProveUseCase();
        auto pending = BuildAccountPendingUseCase();
        auto master = account_master_read_->GetInstance();
        auto kek = BuildKekAdapter();
        auto keyring = BuildAccountKeyringRepository();
        // The renewal also takes the library accept use case and the keyring, as the key rotation
        // does. Both are required here, so the slot is null when the library side cannot be built,
        // even if the account side is complete.
        auto accept = BuildLibraryAccessAcceptUseCase();
        auto bip39 = BuildBip39Adapter();
        auto send = account_auth_send_->GetInstance();
        auto recovery = RecoveryAdapterOrLog("native recovery: configuration");
        if (!recovery) return nullptr;
        if (!operation || !repository || !snapshot || !prove || !pending || !master || !kek || !keyring || !accept ||
            !bip39 || !send) {
          return nullptr;
        }
        return std::make_shared<usecases::AccountRecoveryKeyRenewUseCase>(
            operation, repository, snapshot, prove, pending, master, kek, keyring, accept, recovery, bip39,
            KeyRandom(),
            BuildIdempotencyKeyAdapter(), BuildTimeAdapter(), send);
      });
  account_delete_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountDeleteUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountDeleteUseCase> {
        // Deps names each dependency, so two pointers of related types cannot be swapped by their
        // position in an argument list. The price is that a field left unset compiles without
        // complaint; a new required field needs both an assignment and a place in the null test.
        usecases::AccountDeleteUseCase::Deps d;
        d.operation = BuildAccountOperationUseCase();
        d.repository = account_repository_->GetInstance();
        d.snapshot = account_snapshot_->GetInstance();
        d.prove = BuildAccountActionProveUseCase();
        d.pending = BuildAccountPendingUseCase();
        d.kek = BuildKekAdapter();
        d.random = KeyRandom();
        d.idempotency = BuildIdempotencyKeyAdapter();
        d.clock = BuildTimeAdapter();
        // random, idempotency and clock are not tested. d is moved into the use case afterwards
        // and must not be read again.
        if (!d.operation || !d.repository || !d.snapshot || !d.prove || !d.pending || !d.kek) return nullptr;
        return std::make_shared<usecases::AccountDeleteUseCase>(std::move(d));
      });
  account_password_recover_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountPasswordRecoverUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountPasswordRecoverUseCase> {
        auto operation = BuildAccountOperationUseCase();
        auto repository = account_repository_->GetInstance();
        auto prepare = BuildAccountCredentialPrepareUseCase();
        auto pending = BuildAccountPendingUseCase();
        auto kek = BuildKekAdapter();
        auto check = BuildAccountMasterKeyCheckUseCase();
        auto bip39 = BuildBip39Adapter();
        auto library = BuildLibraryAccessReadUseCase();
        // Two similar names meet in this slot: local_recover is the library's own recover use
        // case, while recovery below is the adapter built for the account service. Both are
        // required, and the constructor takes them as separate arguments.
        auto local_recover = BuildLibraryAccessRecoverUseCase();
        auto password = BuildPasswordStrengthCheckUseCase();
        auto state = BuildAppStateRepository();
        auto send = account_auth_send_->GetInstance();
        if (!operation || !repository || !prepare || !pending || !kek || !check || !bip39 || !library ||
            !local_recover || !password || !state || !send) {
          return nullptr;
        }
        // Tried last, so a recovery configuration error is logged from this slot just when the
        // other tested dependencies are present. An empty log does not prove that the
        // configuration is right.
        auto recovery = RecoveryAdapterOrLog("native recovery: configuration");
        if (!recovery) return nullptr;
        return std::make_shared<usecases::AccountPasswordRecoverUseCase>(
            operation, repository, prepare, pending, kek, check, recovery, bip39, library, local_recover, password,
            state, BuildIdempotencyKeyAdapter(), BuildTimeAdapter(), send, settings_.account_service_url);
      });
  account_rotate_keys_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountRotateKeysUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountRotateKeysUseCase> {
        usecases::AccountRotateKeysUseCase::Deps d;
        d.operation = BuildAccountOperationUseCase();
        d.repository = account_repository_->GetInstance();
        d.snapshot = account_snapshot_->GetInstance();
        d.prove = BuildAccountActionProveUseCase();
        d.pending = BuildAccountPendingUseCase();
        d.master = account_master_read_->GetInstance();
        d.kek = BuildKekAdapter();
        d.hpke = BuildHpkeAdapter();
        d.keyring = BuildAccountKeyringRepository();
        d.accept = BuildLibraryAccessAcceptUseCase();
        d.bip39 = BuildBip39Adapter();
        d.random = KeyRandom();
        d.idempotency = BuildIdempotencyKeyAdapter();
        d.clock = BuildTimeAdapter();
        d.send = account_auth_send_->GetInstance();
        // The backup is re-sealed under the same lock as a resumed rotation;
        // without a backup there is nothing to re-seal.
        d.backup_operation = BuildBackupOperationAdapter();
        // Null here means that there is no backup to re-seal, so this field is absent from the
        // test below. backup_operation is tested all the same: the rotation needs the lock whether
        // or not a backup exists.
        d.backup_rekey = BuildBackupManifestRekeyUseCase();
        d.recovery = RecoveryAdapterOrLog("native rotation: configuration");
        if (!d.recovery) return nullptr;
        if (!d.operation || !d.repository || !d.snapshot || !d.prove || !d.pending || !d.master || !d.kek || !d.hpke ||
            !d.keyring || !d.accept || !d.bip39 || !d.idempotency || !d.clock || !d.send || !d.backup_operation) {
          return nullptr;
        }
        return std::make_shared<usecases::AccountRotateKeysUseCase>(std::move(d));
      });
  // Compared with the key rotation, starting over is wired without account_master_read_, the
  // keyring and the library accept use case. It takes the password strength check and the
  // credential preparation instead, so it can be built where the current master key cannot be
  // read.
  account_start_over_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountStartOverUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountStartOverUseCase> {
        usecases::AccountStartOverUseCase::Deps d;
        d.operation = BuildAccountOperationUseCase();
        d.repository = account_repository_->GetInstance();
        d.snapshot = account_snapshot_->GetInstance();
        d.prepare = BuildAccountCredentialPrepareUseCase();
        d.prove = BuildAccountActionProveUseCase();
        d.pending = BuildAccountPendingUseCase();
        d.kek = BuildKekAdapter();
        d.hpke = BuildHpkeAdapter();
        d.bip39 = BuildBip39Adapter();
        d.random = KeyRandom();
        d.password = BuildPasswordStrengthCheckUseCase();
        d.state = BuildAppStateRepository();
        d.idempotency = BuildIdempotencyKeyAdapter();
        d.clock = BuildTimeAdapter();
        d.recovery = RecoveryAdapterOrLog("native start over: configuration");
        if (!d.recovery) return nullptr;
        if (!d.operation || !d.repository || !d.snapshot || !d.prepare || !d.prove || !d.pending || !d.kek || !d.hpke ||
            !d.bip39 || !d.password || !d.state || !d.idempotency || !d.clock) {
          return nullptr;
        }
        return std::make_shared<usecases::AccountStartOverUseCase>(std::move(d));
      });
}

// Three adapters share kE2ePrefix: the fingerprint, the owner documents and the DEK.
// account_cipher_ has the same interface type as owner_doc_, so the compiler will not notice if
// one is used for the other; their prefix and magic are what keep the documents apart.
void Container::MakeEncryptionSlots() {
  fingerprint_ = lib::NewSingleton<std::shared_ptr<adapters::e2e::IFingerprintAdapter>>(
      [this]() -> std::shared_ptr<adapters::e2e::IFingerprintAdapter> {
        auto fingerprint = adapters::e2e::NewFingerprintAdapter(kE2ePrefix);
        if (!fingerprint.ok()) {
          if (auto log = BuildLogger()) log->Error("e2e: fingerprint", models::LogValue(fingerprint.error().Message()));
          return nullptr;
        }
        return *fingerprint;
      });
  // With these fixed settings neither constructor can fail; one that does
  // is a broken build.
  owner_doc_ = lib::NewSingleton<std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter>>([] {
    return adapters::e2e::NewOwnerDocumentAdapter(kE2ePrefix, kE2eMagic,
                                                  adapters::primitives::SystemRandom())
        .value();
  });
  // Uses the same prefix and magic as owner_doc_. The random source is the system's, taken
  // directly and not through KeyRandom(), so settings_.key_random has no influence on this
  // adapter, on owner_doc_ or on account_cipher_.
  dek_ = lib::NewSingleton<std::shared_ptr<adapters::e2e::IDekAdapter>>([] {
    return adapters::e2e::NewDekAdapter(kE2ePrefix, kE2eMagic, adapters::primitives::SystemRandom(),
                                        adapters::e2e::NewOsAtomicFS())
        .value();
  });
  account_cipher_ = lib::NewSingleton<std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter>>(
      [this]() -> std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> {
        auto cipher = adapters::e2e::NewOwnerDocumentAdapter(kPendingStorePrefix, kPendingStoreMagic,
                                                             adapters::primitives::SystemRandom());
        // This failure is logged and turned into null instead of being unwrapped blindly as for
        // the two slots above. The null reaches account_pending_, which then refuses to build,
        // while sign_in_ is still offered without it.
        if (!cipher.ok()) {
          if (auto log = BuildLogger()) {
            log->Error("native pending: configuration", models::LogValue(cipher.error().Message()));
          }
          return nullptr;
        }
        return *cipher;
      });
  object_id_ = lib::NewSingleton<std::shared_ptr<adapters::e2e::IObjectIDAdapter>>(
      [] { return std::make_shared<adapters::e2e::ObjectIDAdapter>(); });
}

void Container::MakeAccountSessionSlots() {
  account_sign_out_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountSignOutUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountSignOutUseCase> {
        auto operation = BuildAccountOperationUseCase();
        auto repository = account_repository_->GetInstance();
        auto keyring = BuildAccountKeyringRepository();
        auto state = BuildAppStateRepository();
        auto send = account_auth_send_->GetInstance();
        // Signing out takes neither the login, the OPAQUE client nor the snapshot, so a fault in
        // those does not keep a user from signing out. The keyring is required here, while several
        // sign-in slots pass it on untested.
        if (!operation || !repository || !keyring || !state || !send) return nullptr;
        return std::make_shared<usecases::AccountSignOutUseCase>(operation, repository, keyring, state, send);
      });
  // Differs from signing out in taking the account snapshot instead of the state repository, so it
  // also depends on account_refresh_, without which account_snapshot_ is null.
  account_sessions_revoke_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountSessionsRevokeUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountSessionsRevokeUseCase> {
        auto operation = BuildAccountOperationUseCase();
        auto repository = account_repository_->GetInstance();
        auto keyring = BuildAccountKeyringRepository();
        auto snapshot = account_snapshot_->GetInstance();
        auto send = account_auth_send_->GetInstance();
        if (!operation || !repository || !keyring || !snapshot || !send) return nullptr;
        return std::make_shared<usecases::AccountSessionsRevokeUseCase>(operation, repository, keyring, snapshot,
                                                                        send);
      });
  account_signature_set_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountSignatureSetUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountSignatureSetUseCase> {
        auto state = BuildAppStateRepository();
        if (!state) return nullptr;
        return std::make_shared<usecases::AccountSignatureSetUseCase>(state);
      });
  network_notice_ = lib::NewSingleton<std::shared_ptr<features::network_notice::NetworkNotice>>(
      [this]() -> std::shared_ptr<features::network_notice::NetworkNotice> {
        auto state = BuildClientStateReadUseCase();
        auto log = BuildLogger();
        // The logger is required here, whereas in the adapter slots a null logger merely loses the
        // message. state and log are moved into the objects below and are empty afterwards.
        if (!state || !log) return nullptr;
        features::network_notice::NetworkNoticeHost host;
        // The result of RunOnUiThread is dropped, so the notice does not learn whether its step
        // was accepted. The lambda captures nothing and so does not tie the host to the
        // container's lifetime.
        host.post_to_ui = [](std::function<void()> step) { (void)ui::RunOnUiThread(std::move(step)); };
        return std::make_shared<features::network_notice::NetworkNotice>(
            std::make_shared<features::network_notice::NetworkNoticePresenter>(std::move(state)), std::move(log),
            std::move(host));
      });
}

// Records that a schedule exists. The flag is set for a non-null schedule alone, which is why
// EndLifetime may call Stop() on the slot's instance without testing the pointer.
std::shared_ptr<features::refresh_policy::PolicySchedule> Container::BuildPolicySchedule() {
  std::shared_ptr<features::refresh_policy::PolicySchedule> schedule = policy_->GetInstance();
  if (schedule) policy_built_ = true;
  return schedule;
}

// Calls end_lifetime_ first and stops the schedule second. The flag is tested before the slot is
// touched, because asking a slot that was never used could build a schedule, with its use cases
// and logger, in the middle of shutdown just to stop it.
void Container::EndLifetime() {
  end_lifetime_();
  if (policy_built_) policy_->GetInstance()->Stop();
}

// Returns a function that works out the key afresh on each call, so the result follows the keyring
// and the state of that moment. base is copied into the function and may be a temporary; the
// container is held by a plain pointer and must outlive it.
std::function<std::string()> Container::ScopedKeyringKey(const std::string& base) {
  // The slots are asked when the OAuth client resolves its item, never while
  // a slot builds.
  return [this, base]() -> std::string {
    auto keyring = BuildAccountKeyringRepository();
    auto state = BuildAppStateRepository();
    if (!keyring || !state) return "";
    // The provider is made, called once and thrown away in the same expression. Keeping the
    // provider or its result between calls would hold on to an earlier answer.
    return usecases::NewOAuthKeyringKeyProvider(base, std::move(keyring), std::move(state))();
  };
}

// Random source for the use cases that create keys: registration, recovery key renewal, deletion,
// key rotation and starting over. A source in the settings takes precedence; otherwise the system
// source is used, so callers do not test the result.
std::shared_ptr<adapters::primitives::IRandomSource> Container::KeyRandom() const {
  return settings_.key_random ? settings_.key_random : adapters::primitives::SystemRandom();
}

// Makes a new adapter for each caller instead of sharing one through a slot. what is the log
// line's message, and it is the same text for credential preparation, recovery key renewal and
// password recovery, so that line alone does not tell which of the three failed. Callers must test
// for null and give up their own slot.
std::shared_ptr<adapters::e2e::IRecoveryAdapter> Container::RecoveryAdapterOrLog(const char* what) {
  auto recovery = adapters::e2e::NewRecoveryAdapter(models::AuthOrigin{settings_.account_service_url});
  if (!recovery.ok()) {
    if (auto log = BuildLogger()) log->Error(what, models::LogValue(recovery.error().Message()));
    return nullptr;
  }
  return *recovery;
}

}  // namespace hollvane::app
