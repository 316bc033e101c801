// AccountPasswordRecoverUseCase: sets a new password for an account whose
// password is forgotten, with the 24-word recovery phrase instead. No session
// is needed: the recovery key behind the phrase signs a challenge of the
// service and earns a short-lived recovery grant, which stands in for a
// session until the new credential is committed. The master key comes out of
// the account's recovery wrap, so the photo keys, the recovery words and the
// recovery wrap stay the same; only the OPAQUE credential and the password
// wrap are new. A protected library that is still locked in this run is
// opened with the same phrase first, so that it can take the new key set.
//
// The commit is staged in the pending store and sent by its continuation,
// which signs in with the new password and publishes the new session and key
// set: afterwards the account is signed in here with the new password,
// whether or not it was before.
//
// Guarantees:
// - Stateless; Execute on a background thread, CheckPhrase on any thread.
//   Execute blocks for the exchanges and the key stretching; the operation
//   gate keeps other account operations out.
// - The recovery key and the master key are wiped on every way out
//   (models::Key wipes itself).
// - Before staging, nothing is written but the key versions seen and, when
//   the library was opened with the phrase, the library's access for this
//   run (it stays open even when a later step fails).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/account_key_set.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_credential_prepare_use_case.h"
#include "core/usecases/account/account_master_key_check_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/library/library_access_read_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "core/usecases/account/password_strength_check_use_case.h"

namespace hollvane::usecases {

class IAccountPasswordRecoverUseCase {
 public:
  virtual ~IAccountPasswordRecoverUseCase() = default;
  // The phrase's own error (consts::PhraseLengthError, PhraseWordError,
  // ErrPhraseChecksum), or none. Nothing is kept.
  [[nodiscard]] virtual Error CheckPhrase(std::string_view phrase) const = 0;
  // The positions (from 1) of the phrase's pieces that are not recovery
  // words (IBip39Adapter::UnknownWords); nothing is kept.
  virtual std::vector<int> UnknownWords(std::string_view phrase) const = 0;
  // `account_id`: the signed-in account's when `handle` is its handle, else 0
  // (the challenge's account is then compared with nothing).
  // Errors, in the order they can happen: the phrase's; ErrHandleInvalid;
  // ErrEncryptionPasswordWeak; the gate's; ErrRegistrationAnswerUnknown (a
  // change is stored); the requests' and the service's (a phrase that is not
  // the account's is refused at the recovery proof); ErrRequestInvalid (a
  // foreign or expired challenge); ErrAccountChangedDuringKeyChange;
  // ErrKeyWrapsMismatch or ErrRecoveryGrantInvalid (an unusable grant);
  // ErrMasterKeyEpochRollback; ErrRecoveryPhraseWrong (the recovery wrap does
  // not open); the local recovery's; the preparation's; the pending store's
  // and the continuation's, among them AccountCommitPendingError.
  [[nodiscard]] virtual Error Execute(const Context& ctx, int64_t account_id, const std::string& phrase,
                                      const std::string& new_password, const std::string& handle) = 0;
};

class AccountPasswordRecoverUseCase final : public IAccountPasswordRecoverUseCase {
 public:
  // `origin`: the account service's origin, the one recovery challenges must
  // name (the credential preparation checks against the same value).
  AccountPasswordRecoverUseCase(
      std::shared_ptr<IAccountOperationUseCase> operation,
      std::shared_ptr<repositories::IAccountClientRepository> repository,
      std::shared_ptr<IAccountCredentialPrepareUseCase> prepare,
      std::shared_ptr<IAccountPendingOperationUseCase> pending, std::shared_ptr<adapters::e2e::IKekAdapter> kek,
      std::shared_ptr<IAccountMasterKeyCheckUseCase> check, std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery,
      std::shared_ptr<adapters::e2e::IBip39Adapter> bip39, std::shared_ptr<ILibraryAccessReadUseCase> library,
      std::shared_ptr<ILibraryAccessRecoverUseCase> local_recover,
      std::shared_ptr<IPasswordStrengthCheckUseCase> password, std::shared_ptr<repositories::IAppStateRepository> state,
      std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency, std::shared_ptr<adapters::ITimeAdapter> clock,
      std::shared_ptr<IAccountAuthRequestSendUseCase> send, std::string origin)
      : operation_(std::move(operation)),
        repository_(std::move(repository)),
        prepare_(std::move(prepare)),
        pending_(std::move(pending)),
        kek_(std::move(kek)),
        check_(std::move(check)),
        recovery_(std::move(recovery)),
        bip39_(std::move(bip39)),
        library_(std::move(library)),
        local_recover_(std::move(local_recover)),
        password_(std::move(password)),
        state_(std::move(state)),
        idempotency_(std::move(idempotency)),
        clock_(std::move(clock)),
        send_(std::move(send)),
        origin_(std::move(origin)) {}

  Error CheckPhrase(std::string_view phrase) const override;
  std::vector<int> UnknownWords(std::string_view phrase) const override { return bip39_->UnknownWords(phrase); }
  Error Execute(const Context& ctx, int64_t account_id, const std::string& phrase, const std::string& new_password,
                const std::string& handle) override;

 private:
  // What proving the recovery key earned: the grant and the account's key
  // state as the service holds it.
  struct RecoveryGrant {
    std::string Grant;  // the recovery grant's text form
    models::NativeAccount Account;
  };
  Result<RecoveryGrant> RecoverySnapshot(const Context& ctx, int64_t account_id, const std::string& handle,
                                         const models::Key& recovery);
  // The proof over the recovery-start challenge, answered by the grant.
  Result<std::string> ProveRecoveryKey(const Context& ctx, const models::RecoveryChallenge& challenge,
                                       const models::Key& recovery);
  // Opens a protected library that is still locked in this run with the
  // phrase; an open or guest library is left alone.
  Error OpenLockedLibrary(const models::AccountOperation& op, std::string_view phrase);

  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<IAccountCredentialPrepareUseCase> prepare_;           // constant after construction
  const std::shared_ptr<IAccountPendingOperationUseCase> pending_;            // constant after construction
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;                     // constant after construction
  const std::shared_ptr<IAccountMasterKeyCheckUseCase> check_;                // constant after construction
  const std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery_;           // constant after construction
  const std::shared_ptr<adapters::e2e::IBip39Adapter> bip39_;                 // constant after construction
  const std::shared_ptr<ILibraryAccessReadUseCase> library_;                  // constant after construction
  const std::shared_ptr<ILibraryAccessRecoverUseCase> local_recover_;         // constant after construction
  const std::shared_ptr<IPasswordStrengthCheckUseCase> password_;             // constant after construction
  const std::shared_ptr<repositories::IAppStateRepository> state_;            // constant after construction
  const std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency_;       // constant after construction
  const std::shared_ptr<adapters::ITimeAdapter> clock_;                       // constant after construction
  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;                // constant after construction
  const std::string origin_;                                                  // constant after construction
};

}  // namespace hollvane::usecases
