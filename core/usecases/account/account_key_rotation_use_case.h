// AccountRotateKeysUseCase: the emergency change of all account keys. Begin
// makes a new master key and a new recovery key with its 24 words before the
// user sees them; Execute commits them at the service as a reauthenticated
// action (POST /credentials/rotate-keys) through the pending store and then
// makes this computer use them: the library's protection, the master key held
// in memory and the session's auth revision. The new key set keeps the old
// master key reachable through a wrap under the new one, and keeps the name
// key, so backup object names stay as they are; the X25519 key is new.
//
// The backup is re-sealed under the current epoch before the change (so that
// only the immediately previous master is ever needed) and under the new one
// after it, both while the backup operation lock is held, so that no backup
// run, restore or catalog load reads manifests half-way through.
//
// Guarantees:
// - Execute blocks for the exchanges and the key stretching; one Execute at a
//   time (mu_). Any background thread.
// - Before staging nothing is changed here but the first re-seal, which leaves
//   the backup readable. From staging on the sealed record stays until it is
//   resolved; a later resume check completes it with the same request.
// - Copies of the current master key, the current secrets and the new X25519
//   key are wiped on every way out. The AccountRotateKeys state is wiped only
//   after a successful Execute, so that a retry commits the same keys and words.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/e2e/hpke_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/account.h"
#include "core/data/models/auth_requests.h"
#include "core/data/models/redacted.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/time.h"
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
#include "core/usecases/backup/backup_manifest_rekey_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"

namespace hollvane::usecases {

// A rotation whose current password the service accepted (Prove): the
// account as the proof found it, the key set it commits, and the action's
// proof, which the commit presents while it still lives. Memory only.
struct ProvenRotation {
  models::AccountAuthSnapshot Snapshot;
  models::NativeAccount Next;  // the keys revision aside
  models::ActionTarget Target;
  std::string RequestKey;
  models::AccountActionProof Proof;
  models::SecretBytes Password;  // the password the proof was made with
  Time ProvenAt{};               // by the use case's clock
};

// One rotation between Begin and Execute, held by the wizard in memory only.
class AccountRotateKeys : public RecoveryWords {
 public:
  AccountRotateKeys() = default;
  AccountRotateKeys(RecoveryWords words, models::Key master)
      : RecoveryWords(std::move(words)), master_(std::move(master)) {}

  const models::Key& MasterKey() const { return master_; }
  // The last successful Prove, or null.
  const ProvenRotation* Proven() const { return proven_.get(); }
  void SetProven(std::shared_ptr<const ProvenRotation> proven) { proven_ = std::move(proven); }
  // Zeroes the master and recovery keys and drops the words and the proof;
  // TypedBack then fails.
  void Forget() {
    master_ = models::Key();
    proven_.reset();
    RecoveryWords::Forget();
  }

 private:
  models::Key master_;
  std::shared_ptr<const ProvenRotation> proven_;
};

struct AccountRotateKeysForm {
  int64_t Account = 0;  // the account the screen shows as signed in
  std::string Handle;   // its handle
  std::string Confirm;  // the typed confirmation of the handle
  std::string Current;  // the current account password
  std::array<std::string, 3> Answers;  // the typed-back words, in the order of Ask
  HV_REDACTED_TEXT(AccountRotateKeysForm)
};

class IAccountRotateKeysUseCase {
 public:
  virtual ~IAccountRotateKeysUseCase() = default;
  // New keys and words; ends the process when the random source fails.
  virtual AccountRotateKeys Begin() = 0;
  // Checks the current password before the user writes the new words down:
  // proves this very rotation at the service and keeps the proof in `keys`
  // (the answers are not looked at), so that a commit made while the proof
  // lives presents it instead of proving again. A failed Prove leaves no
  // proof. Errors: ErrReauthenticationRequired, ErrConfirmHandleMismatch,
  // ErrRecoveryWordsMismatch (the keys were forgotten), ErrHandleInvalid,
  // the gate's or the context's, ErrRegistrationAnswerUnknown,
  // ErrAccountChangedDuringKeyChange, ErrKeyWrapsMismatch, ErrAccountLocked,
  // the proof's (ErrOpaqueCredentialsInvalid for a wrong password).
  [[nodiscard]] virtual Error Prove(const Context& ctx, AccountRotateKeys& keys,
                                    const AccountRotateKeysForm& form) = 0;
  // Errors before anything is sent, in this order:
  // ErrReauthenticationRequired, ErrConfirmHandleMismatch,
  // ErrRecoveryWordsMismatch, ErrHandleInvalid, the gate's or the context's,
  // ErrRegistrationAnswerUnknown (a record is stored),
  // ErrAccountChangedDuringKeyChange (another account signed in),
  // ErrKeyWrapsMismatch (no epoch after the current one), ErrAccountLocked,
  // the first re-key's, the proof's (ErrOpaqueCredentialsInvalid for a wrong
  // password), the staging's.
  // After staging: what Refusal makes of a send error (the record kept or
  // cleared); ErrAccountChangedDuringKeyChange for a receipt of another state
  // (record kept); AccountCommitPendingError when the receipt or the second
  // re-key could not be written; the publish step's errors; the clearing's.
  [[nodiscard]] virtual Error Execute(const Context& ctx, AccountRotateKeys& keys,
                                      const AccountRotateKeysForm& form) = 0;
};

class AccountRotateKeysUseCase final : public IAccountRotateKeysUseCase {
 public:
  struct Deps {
    std::shared_ptr<IAccountOperationUseCase> operation;
    std::shared_ptr<repositories::IAccountClientRepository> repository;
    std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot;
    std::shared_ptr<IAccountActionProveUseCase> prove;
    std::shared_ptr<IAccountPendingOperationUseCase> pending;
    std::shared_ptr<IAccountMasterKeyReadUseCase> master;
    std::shared_ptr<adapters::e2e::IKekAdapter> kek;
    std::shared_ptr<adapters::e2e::IHpkeAdapter> hpke;
    std::shared_ptr<repositories::IAccountKeyringRepository> keyring;
    std::shared_ptr<ILibraryAccessAcceptUseCase> accept;
    std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery;
    std::shared_ptr<adapters::e2e::IBip39Adapter> bip39;
    std::shared_ptr<adapters::primitives::IRandomSource> random;
    std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency;
    std::shared_ptr<adapters::ITimeAdapter> clock;
    std::shared_ptr<IAccountAuthRequestSendUseCase> send;
    std::shared_ptr<adapters::IAsyncAdapter> backup_operation;  // the backup operation lock
    std::shared_ptr<IBackupManifestRekeyUseCase> backup_rekey;  // may be null: no backup to re-seal
  };
  explicit AccountRotateKeysUseCase(Deps deps) : d_(std::move(deps)) {}

  AccountRotateKeys Begin() override;
  Error Prove(const Context& ctx, AccountRotateKeys& keys, const AccountRotateKeysForm& form) override;
  Error Execute(const Context& ctx, AccountRotateKeys& keys, const AccountRotateKeysForm& form) override;

  // A kept proof is presented only while this much of its life is left.
  static constexpr std::chrono::seconds kProofMargin{60};

 private:
  struct Change {
    models::NativeAccount Next;
    models::ActionTarget Target;
  };
  // The new key set and the action's target, from the account as found and
  // its current master key.
  Result<Change> MakeChange(const models::NativeAccount& old, const models::MasterKey& current,
                            const AccountRotateKeys& keys, const std::string& password, const std::string& handle);
  // Whether `proven` still stands for this commit: the same account state,
  // session and password, and enough of the proof's life left.
  bool StillProven(const ProvenRotation& proven, const models::AccountAuthSnapshot& snap,
                   const std::string& password) const;
  Error Commit(const models::AccountOperation& op, AccountRotateKeys& keys, const AccountRotateKeysForm& form,
               const std::string& handle);
  Error SendAndAccept(const models::AccountOperation& op, AccountRotateKeys& keys, int64_t account,
                      const models::AccountPending& record, const models::MasterKey& next);
  // The accepted change here: the library's protection, the held master key
  // and the session's auth revision.
  Error PublishRotation(const models::AccountOperation& op, const models::CredentialChangeResult& receipt,
                        const models::AccountPending& record, const models::MasterKey& next);

  const Deps d_;  // constant after construction
  std::mutex mu_;  // held for the whole of Execute
};

}  // namespace hollvane::usecases
