// AccountPasswordChangeUseCase: replaces the signed-in account's password.
// The service gets a new OPAQUE credential for the new password and the key
// set a new password wrap of the unchanged master key; the recovery words,
// the recovery wrap, the public key and every photo key stay as they are.
// The change is proven with the current password and is never sent
// directly: it is staged in the pending store, whose continuation sends the
// commit, signs in with the new password and publishes the new key set, so a
// protected library opens with the new password from then on.
//
// Requests, in order: GET /account/keys (with the renewals the snapshot read
// makes), POST /credentials/prepare, the action proof's POST /actions/prepare,
// /reauth/start and /reauth/finish, then from the continuation POST
// /credentials/commit and its sign-in and key read. One request key is the
// idempotency key of the preparation, the proof and the commit.
//
// Guarantees:
// - Stateless; one background task per attempt. Blocks for the exchanges and
//   the key stretching. Exclusion against other account operations comes
//   from the operation gate: a newer operation cancels this one.
// - Nothing is sent before the strength check; nothing is committed before
//   the request is staged. The master key copy is wiped on every way out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_action_prove_use_case.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_credential_prepare_use_case.h"
#include "core/usecases/account/account_master_key_read_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/account/password_strength_check_use_case.h"

namespace hollvane::usecases {

class IAccountPasswordChangeUseCase {
 public:
  virtual ~IAccountPasswordChangeUseCase() = default;
  // `account_id` and `handle` as the account view shows them (the handle
  // may carry a leading "@" and capitals).
  // Errors, first failure wins: ErrReauthenticationRequired (empty current
  // password); ErrHandleInvalid; ErrEncryptionPasswordWeak (or the read
  // error of the stored signature); the gate's; ErrRegistrationAnswerUnknown
  // (a request is already stored); the snapshot read's;
  // ErrAccountChangedDuringKeyChange (the service's account is not
  // `account_id`); the master key read's (ErrAccountLocked); the
  // preparation's and the proof's (ErrOpaqueCredentialsInvalid for a wrong
  // current password); the staging's; the continuation's, among them an
  // AccountCommitPendingError when the service holds the change and this
  // computer has not accepted it yet.
  virtual Error Execute(const Context& ctx, int64_t account_id, const std::string& current_password,
                        const std::string& new_password, const std::string& handle) = 0;
};

class AccountPasswordChangeUseCase final : public IAccountPasswordChangeUseCase {
 public:
  AccountPasswordChangeUseCase(std::shared_ptr<IAccountOperationUseCase> operation,
                               std::shared_ptr<repositories::IAccountClientRepository> repository,
                               std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot,
                               std::shared_ptr<IAccountCredentialPrepareUseCase> prepare,
                               std::shared_ptr<IAccountActionProveUseCase> prove,
                               std::shared_ptr<IAccountPendingOperationUseCase> pending,
                               std::shared_ptr<IAccountMasterKeyReadUseCase> master,
                               std::shared_ptr<adapters::e2e::IKekAdapter> kek,
                               std::shared_ptr<IPasswordStrengthCheckUseCase> password,
                               std::shared_ptr<repositories::IAppStateRepository> state,
                               std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency,
                               std::shared_ptr<adapters::ITimeAdapter> clock)
      : operation_(std::move(operation)),
        repository_(std::move(repository)),
        snapshot_(std::move(snapshot)),
        prepare_(std::move(prepare)),
        prove_(std::move(prove)),
        pending_(std::move(pending)),
        master_(std::move(master)),
        kek_(std::move(kek)),
        password_(std::move(password)),
        state_(std::move(state)),
        idempotency_(std::move(idempotency)),
        clock_(std::move(clock)) {}

  Error Execute(const Context& ctx, int64_t account_id, const std::string& current_password,
                const std::string& new_password, const std::string& handle) override;

 private:
  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot_;           // constant after construction
  const std::shared_ptr<IAccountCredentialPrepareUseCase> prepare_;           // constant after construction
  const std::shared_ptr<IAccountActionProveUseCase> prove_;                   // constant after construction
  const std::shared_ptr<IAccountPendingOperationUseCase> pending_;            // constant after construction
  const std::shared_ptr<IAccountMasterKeyReadUseCase> master_;                // constant after construction
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;                     // constant after construction
  const std::shared_ptr<IPasswordStrengthCheckUseCase> password_;             // constant after construction
  const std::shared_ptr<repositories::IAppStateRepository> state_;            // constant after construction
  const std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency_;       // constant after construction
  const std::shared_ptr<adapters::ITimeAdapter> clock_;                       // constant after construction
};

}  // namespace hollvane::usecases
