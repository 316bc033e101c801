// AccountDeleteUseCase: deletes the signed-in account at the service
// (DELETE /account) after two confirmations: the typed handle and a
// reauthenticated action proven with the current password. The request is
// staged in the pending store before it is sent, sealed under a one-off
// deletion key that is itself kept wrapped under the password, so that a lost
// answer can be settled later with that password alone. Once the service has
// confirmed, the account is forgotten on this computer (session, master key,
// current-account values, automatic sign-in); the library and its local
// protection stay as they are.
//
// Guarantees:
// - Stateless; one background task per attempt; no lock of its own. Blocks
//   for the exchanges and the key stretching.
// - The deletion key lives only for the call and is wiped on every way out.
// - Confirmed is the only word on whether the service deleted the account:
//   errors that come after a confirmation (a keyring that could not be
//   cleared) and errors of an outcome that was never learnt look alike, so a
//   screen must not infer acceptance from the error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_action_prove_use_case.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"

namespace hollvane::usecases {

// How one deletion ended.
struct [[nodiscard]] AccountDeleteOutcome {
  // The service confirmed the deletion (now, or by a receipt recorded
  // earlier). With an error, the service deleted the account but forgetting
  // it here failed (an AccountCommitPendingError, for instance around
  // ErrKeyringUnavailable).
  bool Confirmed = false;
  // None only when Confirmed and the account is forgotten here.
  Error Err;
};

class IAccountDeleteUseCase {
 public:
  virtual ~IAccountDeleteUseCase() = default;
  // `account` and `handle`: the account the screen shows; `confirm`: what the
  // user typed to confirm the handle; `password`: the current password.
  // Errors before anything is staged, in this order:
  // ErrReauthenticationRequired, ErrConfirmHandleMismatch, the gate's,
  // ErrRegistrationAnswerUnknown (a record is stored) or the store's read
  // error, the snapshot read's (ErrSignInRequired, ErrAccountMissing),
  // ErrAccountChangedDuringKeyChange (another account), ErrHandleInvalid, the
  // proof's (ErrOpaqueCredentialsInvalid for a wrong password), the random
  // source's, the staging's. After staging, the completion's: a refusal,
  // ErrAccountDeletionUnknown (the answer was lost and the account no longer
  // signs in: forgotten here, not confirmed), ErrAccountNotDeleted (signed in
  // again), AccountCommitPendingError (confirmed, not yet forgotten here), or
  // ErrRegistrationAnswerUnknown in front of a lost answer (record kept).
  virtual AccountDeleteOutcome Execute(const Context& ctx, int64_t account, const std::string& handle,
                                       const std::string& confirm, const std::string& password) = 0;
};

class AccountDeleteUseCase final : public IAccountDeleteUseCase {
 public:
  struct Deps {
    std::shared_ptr<IAccountOperationUseCase> operation;
    std::shared_ptr<repositories::IAccountClientRepository> repository;
    std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot;
    std::shared_ptr<IAccountActionProveUseCase> prove;
    std::shared_ptr<IAccountPendingOperationUseCase> pending;
    std::shared_ptr<adapters::e2e::IKekAdapter> kek;
    std::shared_ptr<adapters::primitives::IRandomSource> random;
    std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency;
    std::shared_ptr<adapters::ITimeAdapter> clock;
  };
  explicit AccountDeleteUseCase(Deps deps) : d_(std::move(deps)) {}

  AccountDeleteOutcome Execute(const Context& ctx, int64_t account, const std::string& handle,
                               const std::string& confirm, const std::string& password) override;

 private:
  // Proves the deletion and stages its record sealed under `key`.
  Result<models::AccountPending> PendingDelete(const models::AccountOperation& op,
                                               const models::AccountAuthSnapshot& snap, const std::string& handle,
                                               const std::string& password, const models::MasterKey& key);

  const Deps d_;  // constant after construction
};

// Whether the completion's result of a deletion says that the service
// confirmed it.
bool AccountDeletionConfirmed(const Error& completion);

}  // namespace hollvane::usecases
