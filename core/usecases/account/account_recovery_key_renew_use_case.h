// AccountRecoveryKeyRenewUseCase: replaces the account's recovery key, and
// with it the 24 recovery words, without touching the password, the master
// key or any photo key. Begin makes a fresh key and its words; the user
// writes them down and types three back; Execute proves the change with the
// current password, wraps the unchanged master key under the new recovery
// key and commits the new recovery wrap and recovery public key
// (PUT /account/recovery).
//
// Unlike the credential changes that sign in again, this one sends its
// staged commit itself and applies the local side itself: the receipt is
// recorded in the pending store, the new key set becomes the library's
// protection (from then on only the new words open the library; the password
// opens it as before), the stored session, whose auth revision the commit
// left behind, is dropped, and the pending record is cleared. It does not
// sign in again.
//
// Guarantees:
// - Execute on a background thread; renewals are serialised by mu_ (a
//   second one waits for the first to return, network requests included).
//   After the receipt the operation gate is held until Execute returns, so
//   no other account operation starts during the local updates.
// - The master key is wiped on every way out; the words are forgotten (key
//   zeroed, words emptied) only after a complete success, so a failed call
//   can be tried again with the same words.
// - From staging on, the change lives in the pending store: a failure after
//   it leaves the record for the resume dialog.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_action_prove_use_case.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_master_key_read_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/account/account_rules.h"
#include "core/usecases/library/library_access_unlock_use_case.h"

namespace hollvane::usecases {

class IAccountRecoveryKeyRenewUseCase {
 public:
  virtual ~IAccountRecoveryKeyRenewUseCase() = default;
  // A fresh recovery key, its 24 words and the three positions asked back.
  // Ends the process when the random source fails.
  virtual RecoveryWords Begin() = 0;
  // `account_id`: the signed-in account the dialog was opened for. On
  // success `words` holds no key and no words any more.
  // Errors: ErrReauthenticationRequired (empty password);
  // ErrRecoveryWordsMismatch (the answers, or words that are not 24); the
  // gate's; ErrRegistrationAnswerUnknown (a change is stored); the snapshot's
  // and the master key read's; ErrAccountChangedDuringKeyChange (another
  // account, or a receipt for another state); the requests' and the proof's
  // (a wrong password fails at the proof, before anything is staged); the
  // pending store's and its refusal's; AccountCommitPendingError (the service
  // has the new key but its receipt could not be recorded); the admission's,
  // the repository's and the library accept's; the clearing's.
  [[nodiscard]] virtual Error Execute(const Context& ctx, int64_t account_id, const std::string& password,
                                      RecoveryWords& words, const std::array<std::string, 3>& answers) = 0;
};

class AccountRecoveryKeyRenewUseCase final : public IAccountRecoveryKeyRenewUseCase {
 public:
  AccountRecoveryKeyRenewUseCase(
      std::shared_ptr<IAccountOperationUseCase> operation,
      std::shared_ptr<repositories::IAccountClientRepository> repository,
      std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot, std::shared_ptr<IAccountActionProveUseCase> prove,
      std::shared_ptr<IAccountPendingOperationUseCase> pending, std::shared_ptr<IAccountMasterKeyReadUseCase> master,
      std::shared_ptr<adapters::e2e::IKekAdapter> kek, std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
      std::shared_ptr<ILibraryAccessAcceptUseCase> accept, std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery,
      std::shared_ptr<adapters::e2e::IBip39Adapter> bip39, std::shared_ptr<adapters::primitives::IRandomSource> random,
      std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency, std::shared_ptr<adapters::ITimeAdapter> clock,
      std::shared_ptr<IAccountAuthRequestSendUseCase> send)
      : operation_(std::move(operation)),
        repository_(std::move(repository)),
        snapshot_(std::move(snapshot)),
        prove_(std::move(prove)),
        pending_(std::move(pending)),
        master_(std::move(master)),
        kek_(std::move(kek)),
        keyring_(std::move(keyring)),
        accept_(std::move(accept)),
        recovery_(std::move(recovery)),
        bip39_(std::move(bip39)),
        random_(std::move(random)),
        idempotency_(std::move(idempotency)),
        clock_(std::move(clock)),
        send_(std::move(send)) {}

  RecoveryWords Begin() override;
  Error Execute(const Context& ctx, int64_t account_id, const std::string& password, RecoveryWords& words,
                const std::array<std::string, 3>& answers) override;

 private:
  // From the recorded receipt on, under the gate: the new key set becomes
  // the library's protection, the stale session goes, the record is cleared
  // and the words are forgotten.
  Error ApplyLocally(const models::AccountOperation& op, const models::AccountPending& committed,
                     const models::CredentialChangeResult& receipt, const models::MasterKey& master,
                     RecoveryWords& words);
  // Drops the stored session of the receipt's account when the commit left
  // its auth revision behind.
  void DropStaleSession(const models::CredentialChangeResult& receipt);

  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot_;           // constant after construction
  const std::shared_ptr<IAccountActionProveUseCase> prove_;                   // constant after construction
  const std::shared_ptr<IAccountPendingOperationUseCase> pending_;            // constant after construction
  const std::shared_ptr<IAccountMasterKeyReadUseCase> master_;                // constant after construction
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;                     // constant after construction
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;    // constant after construction
  const std::shared_ptr<ILibraryAccessAcceptUseCase> accept_;                 // constant after construction
  const std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery_;           // constant after construction
  const std::shared_ptr<adapters::e2e::IBip39Adapter> bip39_;                 // constant after construction
  const std::shared_ptr<adapters::primitives::IRandomSource> random_;         // constant after construction
  const std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency_;       // constant after construction
  const std::shared_ptr<adapters::ITimeAdapter> clock_;                       // constant after construction
  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;                // constant after construction
  std::mutex mu_;                                                             // held for the whole of one Execute
};

}  // namespace hollvane::usecases
