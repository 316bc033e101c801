// The crash-safe store of the one unfinished account request, and its
// sending. Every request that changes the account at the service is staged
// here before it is sent: sealed under the master key into the account
// client row, so that the access token, the idempotency key and the body
// exist on disk only inside the sealed document. It is sent, and sent again,
// with the same idempotency key and the same body; the service's receipt is
// recorded before anything local changes; a refusal that ends the request
// clears it; an answer that never came leaves it for a later completion.
//
// Guarantees:
// - Stateless; any background thread. Mutual exclusion comes from the
//   operation gate: staging holds its lock from the currency check to the end
//   of the write.
// - Recording a receipt, clearing a record and reading it for an unfinished
//   result run on a context the operation's cancellation does not reach, so
//   a dialog closed half-way never stops them.
// - Every plain JSON document made by encoding or opening is wiped once used.
//
// Completion (Execute, Continue, SendDelete) sends a stored request again
// when its result is not recorded, signs in with the password, reads the key
// state the service now holds and then accepts the change locally, accepts
// the service's newer state instead, or leaves the request stored. It blocks
// for the exchanges and the key stretching; a key rotation holds the backup
// operation lock throughout. Master keys opened by completion are wiped on
// every way out (models::Key wipes itself).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/account.h"
#include "core/data/models/account_key_set.h"
#include "core/data/models/account_pending.h"
#include "core/data/models/credential_change.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_deleted.h"
#include "core/usecases/account/account_info_outcome.h"
#include "core/usecases/account/account_login_use_case.h"
#include "core/usecases/account/account_master_key_check_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "core/usecases/account/account_sign_in_attempt.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "core/usecases/backup/backup_manifest_rekey_use_case.h"
#include "core/usecases/library/library_access_read_use_case.h"

namespace hollvane::usecases {

// The pending store's fixed document context (a-z, 0-9 and "-") and the
// magic of its sealed form.
inline constexpr char kPendingDocumentContext[] = "hollvane-account-pending-v1";
inline constexpr char kPendingDocumentMagic[] = "HLVP";

// The record as it is after recording a receipt, with the sealing or
// storing error, if any.
struct [[nodiscard]] AccountPendingCommitOutcome {
  models::AccountPending Pending;
  Error Err;
};

// What a resend learnt: the receipt once the service committed; `Committed`
// false with no error when the outcome must be read from the service's key
// state instead.
struct [[nodiscard]] AccountResendOutcome {
  models::CredentialChangeResult Receipt;
  bool Committed = false;
  Error Err;
};

// The resume check of the account dialogs: completes the stored request
// with the password. consts::ErrOperationExpired when none is stored; the
// endings of a completion otherwise.
class IAccountPendingUseCase {
 public:
  virtual ~IAccountPendingUseCase() = default;
  virtual AccountInfoOutcome Execute(const Context& ctx, const std::string& password) = 0;
};

class IAccountPendingOperationUseCase : public IAccountPendingUseCase, public IAccountPendingContinueUseCase {
 public:
  // The first send of an account deletion staged under `request.Master`;
  // `password` opens the record's deletion key on a later resume.
  virtual AccountInfoOutcome SendDelete(const models::AccountPendingStageRequest& request,
                                        const std::string& password) = 0;
  // Seals `Pending` under `Master` and stores it for the operation.
  // Errors: the sealing's; the gate's; consts::ErrAccountChangedDuringKeyChange
  // (a protected library that is locked or another account's, or the account
  // client generation moved); consts::ErrRegistrationAnswerUnknown (a record
  // is already stored). Nothing is stored on error.
  virtual Error Stage(const models::AccountPendingStageRequest& request) = 0;
  virtual AccountPendingCommitOutcome RecordCommit(const Context& ctx,
                                                   const models::AccountPendingCommitRequest& request) = 0;
  // The error of a send of `pending`, after clearing the stored record when
  // the error ends the request.
  virtual Error Refusal(const Context& ctx, const models::AccountPending& pending, const Error& err) = 0;
};

class AccountPendingUseCase final : public IAccountPendingOperationUseCase {
 public:
  // `backup_rekey` may be null: a key rotation then re-keys no backup.
  AccountPendingUseCase(std::shared_ptr<IAccountOperationUseCase> operation,
                        std::shared_ptr<repositories::IAccountClientRepository> repository,
                        std::shared_ptr<ILibraryAccessReadUseCase> library,
                        std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> cipher,
                        std::shared_ptr<adapters::e2e::IKekAdapter> kek,
                        std::shared_ptr<IAccountMasterKeyCheckUseCase> check,
                        std::shared_ptr<IAccountLoginUseCase> login,
                        std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot,
                        std::shared_ptr<IAccountPublishUseCase> publish,
                        std::shared_ptr<repositories::IAppStateRepository> state,
                        std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                        std::shared_ptr<adapters::ITimeAdapter> clock,
                        std::shared_ptr<adapters::IAsyncAdapter> backup_operation,
                        std::shared_ptr<IBackupManifestRekeyUseCase> backup_rekey,
                        std::shared_ptr<IAccountAuthRequestSendUseCase> send,
                        AccountDeletedFunc deleted = {})
      : operation_(std::move(operation)),
        repository_(std::move(repository)),
        library_(std::move(library)),
        cipher_(std::move(cipher)),
        kek_(std::move(kek)),
        check_(std::move(check)),
        login_(std::move(login)),
        snapshot_(std::move(snapshot)),
        publish_(std::move(publish)),
        state_(std::move(state)),
        keyring_(std::move(keyring)),
        clock_(std::move(clock)),
        backup_operation_(std::move(backup_operation)),
        backup_rekey_(std::move(backup_rekey)),
        send_(std::move(send)),
        deleted_(std::move(deleted)) {}

  AccountInfoOutcome Execute(const Context& ctx, const std::string& password) override;
  // `request.Pending` plain (just staged) or as stored.
  AccountInfoOutcome Continue(const models::AccountPendingContinueRequest& request,
                              AccountSignInAttempt* attempt) override;
  AccountInfoOutcome SendDelete(const models::AccountPendingStageRequest& request,
                                const std::string& password) override;
  Error Stage(const models::AccountPendingStageRequest& request) override;
  AccountPendingCommitOutcome RecordCommit(const Context& ctx,
                                           const models::AccountPendingCommitRequest& request) override;
  Error Refusal(const Context& ctx, const models::AccountPending& pending, const Error& err) override;

  // For the completion of a stored request.
  // The stored form of a plain record.
  Result<models::AccountPending> Seal(const models::AccountPending& plain, const models::MasterKey& master) const;
  // The plain record of a stored one (a plain one comes back as it is):
  // consts::ErrKeyWrapsMismatch when the sealed document decodes badly, was
  // sealed at another epoch or disagrees with the readable fields; the
  // cipher's error when it does not open with `master`.
  Result<models::AccountPending> Open(const models::AccountPending& stored, const models::MasterKey& master) const;
  // Sends a plain record again (durably), unless it already holds a receipt.
  AccountResendOutcome Resend(const Context& ctx, const models::AccountPending& plain,
                              const models::MasterKey& master);
  // `info` with the pending flag and handle when the record `id` is still
  // stored after `err`, and "registration answer unknown" joined in front of
  // any error but a cancellation or deadline.
  AccountInfoOutcome PendingResult(const Context& ctx, const std::string& id, const Error& err,
                                   models::AccountInfo info);

 private:
  // One completion: the password, the operation and the attempt (may be null).
  struct PendingRun {
    const std::string& Password;
    const models::AccountOperation& Operation;
    AccountSignInAttempt* Attempt;
  };

  AccountInfoOutcome Complete(const PendingRun& run, const models::AccountPending& record);
  // From the resend on, for a record opened with `master`; `committed` tells
  // whether the service confirmed the request.
  AccountInfoOutcome CompleteOpened(const PendingRun& run, models::AccountPending plain,
                                    const models::MasterKey& master, bool& committed);
  AccountInfoOutcome ReconcilePending(const PendingRun& run, const models::AccountPending& record);
  AccountInfoOutcome AcceptPendingConflict(const PendingRun& run, const models::AccountPending& record,
                                           const models::AuthSession& session,
                                           const models::AccountAuthSnapshot& snapshot, const Error& report);
  AccountInfoOutcome CompleteDelete(const PendingRun& run, const models::AccountPending& record);
  AccountInfoOutcome SendDelete(const PendingRun& run, const models::AccountPending& plain,
                                const models::MasterKey& master);
  AccountInfoOutcome SettleExpiredDelete(const PendingRun& run, const models::AccountPending& plain,
                                         const Error& send_err);
  AccountInfoOutcome SettleDeleted(const models::AccountOperation& op, const models::AccountPending& plain);
  // Forgets the account `plain` was for on this computer and records it as
  // deleted; the library keeps its protection, released for a new account.
  Error Deleted(const models::AccountOperation& op, const models::AccountPending& plain);
  Result<models::AccountAuthSnapshot> ReadServiceKeys(const Context& ctx, const models::AuthSession& session);

  AccountPendingCommitOutcome Committed(const Context& ctx, const models::AccountPending& plain,
                                        const models::CredentialChangeResult& receipt,
                                        const models::MasterKey& master);
  Error MutationRefusal(const Context& ctx, const models::AccountPending& plain, const Error& err);

  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<ILibraryAccessReadUseCase> library_;                  // constant after construction
  const std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> cipher_;        // constant after construction
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;                     // constant after construction
  const std::shared_ptr<IAccountMasterKeyCheckUseCase> check_;                // constant after construction
  const std::shared_ptr<IAccountLoginUseCase> login_;                         // constant after construction
  const std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot_;           // constant after construction
  const std::shared_ptr<IAccountPublishUseCase> publish_;                     // constant after construction
  const std::shared_ptr<repositories::IAppStateRepository> state_;            // constant after construction
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;    // constant after construction
  const std::shared_ptr<adapters::ITimeAdapter> clock_;                       // constant after construction
  const std::shared_ptr<adapters::IAsyncAdapter> backup_operation_;           // constant after construction
  const std::shared_ptr<IBackupManifestRekeyUseCase> backup_rekey_;  // constant after construction; may be null
  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;                // constant after construction
  const AccountDeletedFunc deleted_;  // constant after construction; may be empty
};

// consts::ErrRegistrationAnswerUnknown while a record is stored.
Error RequireNoAccountPending(const Context& ctx, repositories::IAccountClientRepository& repository);

// Sends the record's request (its method, path, token, idempotency key and
// body) on the authentication path and reads the receipt.
Result<models::CredentialChangeResult> ReadAccountReceipt(const Context& ctx, IAccountAuthRequestSendUseCase& send,
                                                          models::AccountAuthResponseMode mode,
                                                          const models::AccountPending& record);
// The same for a request given field by field; only the error.
Error SendAccountRequest(const Context& ctx, IAccountAuthRequestSendUseCase& send, const std::string& method,
                         const std::string& path, models::AccountAuthResponseMode mode, std::string_view token,
                         std::string_view idempotency_key, std::optional<std::string> body);

// What a credential change stages besides its own fields.
struct AccountCredentialPendingInput {
  const models::AccountOperation& Operation;
  const models::NativeAccount& Expected;  // the account as it will be once the change applies
  std::string Path;
  models::ActionPurpose Purpose;
  models::Bytes Body;
  adapters::IIdempotencyKeyAdapter& Keys;
  const adapters::ITimeAdapter& Clock;
};

// A "ready-to-send" record of a password change, password recovery,
// recovery-key renewal, key rotation or start over.
models::AccountPending AccountCredentialPending(int64_t auth_revision, std::string token,
                                                std::string idempotency_key, std::string handle, std::string method,
                                                const AccountCredentialPendingInput& input);

}  // namespace hollvane::usecases
