// AccountStartOverUseCase: gives the signed-in account entirely new keys and
// a new password without using the old keys (only the current password, to
// reauthenticate). Begin makes the new master key, recovery key with its 24
// words and account secrets; Execute prepares the new OPAQUE credential,
// proves the action and commits it (POST /account/start-over) through the
// pending store, whose continuation signs in with the new password and makes
// the new keys this computer's. The new key set has no previous-master wrap:
// nothing sealed under an earlier master key opens with it. The account
// identifier and the handle stay; local photos are not touched.
//
// Guarantees:
// - Execute blocks for the exchanges and the key stretching; one Execute at a
//   time (mu_). Any background thread. Takes no backup lock.
// - Before staging nothing is stored here. From staging on the sealed record
//   stays until it is resolved; the new password opens it on a resume.
// - The AccountStartOver state is wiped only after a successful Execute, so
//   that a retry commits the same keys and words.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/e2e/hpke_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/account.h"
#include "core/data/models/redacted.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_action_prove_use_case.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_credential_prepare_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/account/account_rules.h"
#include "core/usecases/account/password_strength_check_use_case.h"

namespace hollvane::usecases {

// One start-over between Begin and Execute, held by the wizard in memory only.
class AccountStartOver : public RecoveryWords {
 public:
  AccountStartOver() = default;
  AccountStartOver(RecoveryWords words, models::Key master, models::AccountSecrets secrets)
      : RecoveryWords(std::move(words)), master_(std::move(master)), secrets_(std::move(secrets)) {}

  const models::Key& MasterKey() const { return master_; }
  const models::AccountSecrets& Secrets() const { return secrets_; }
  // Zeroes the master key, the secrets and the recovery key and drops the
  // words; TypedBack then fails.
  void Forget() {
    master_ = models::Key();
    secrets_ = models::AccountSecrets();
    RecoveryWords::Forget();
  }

 private:
  models::Key master_;
  models::AccountSecrets secrets_;
};

struct AccountStartOverForm {
  int64_t Account = 0;  // the account the screen showed when the wizard opened
  std::string Handle;   // its handle
  std::string Confirm;  // the handle as the user typed it
  std::string Password; // the new password
  std::string Current;  // the current password, for the reauthentication
  std::array<std::string, 3> Answers;  // the typed-back words, in the order of Ask
  HV_REDACTED_TEXT(AccountStartOverForm)
};

class IAccountStartOverUseCase {
 public:
  virtual ~IAccountStartOverUseCase() = default;
  // New keys and words (never fails).
  virtual AccountStartOver Begin() = 0;
  // Errors before anything is sent, in this order:
  // ErrReauthenticationRequired, ErrConfirmHandleMismatch,
  // ErrRecoveryWordsMismatch, ErrHandleInvalid, ErrEncryptionPasswordWeak
  // (or the signature read's error), the gate's or the context's,
  // ErrRegistrationAnswerUnknown (a record is stored), the snapshot read's,
  // ErrAccountChangedDuringKeyChange (another account signed in),
  // ErrKeyWrapsMismatch (no epoch after the current one), the preparation's,
  // the proof's (ErrOpaqueCredentialsInvalid for a wrong current password),
  // the staging's. After staging, the continuation's: an
  // AccountCommitPendingError when the service committed and this computer
  // did not take the result over, ErrRegistrationAnswerUnknown joined in
  // front when the outcome is open (the record kept).
  [[nodiscard]] virtual Error Execute(const Context& ctx, AccountStartOver& keys,
                                      const AccountStartOverForm& form) = 0;
};

class AccountStartOverUseCase final : public IAccountStartOverUseCase {
 public:
  struct Deps {
    std::shared_ptr<IAccountOperationUseCase> operation;
    std::shared_ptr<repositories::IAccountClientRepository> repository;
    std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot;
    std::shared_ptr<IAccountCredentialPrepareUseCase> prepare;
    std::shared_ptr<IAccountActionProveUseCase> prove;
    std::shared_ptr<IAccountPendingOperationUseCase> pending;
    std::shared_ptr<adapters::e2e::IKekAdapter> kek;
    std::shared_ptr<adapters::e2e::IHpkeAdapter> hpke;
    std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery;
    std::shared_ptr<adapters::e2e::IBip39Adapter> bip39;
    std::shared_ptr<adapters::primitives::IRandomSource> random;
    std::shared_ptr<IPasswordStrengthCheckUseCase> password;
    std::shared_ptr<repositories::IAppStateRepository> state;
    std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency;
    std::shared_ptr<adapters::ITimeAdapter> clock;
  };
  explicit AccountStartOverUseCase(Deps deps) : d_(std::move(deps)) {}

  AccountStartOver Begin() override;
  Error Execute(const Context& ctx, AccountStartOver& keys, const AccountStartOverForm& form) override;

 private:
  Error Commit(const models::AccountOperation& op, AccountStartOver& keys, const AccountStartOverForm& form,
               const std::string& handle);

  const Deps d_;  // constant after construction
  std::mutex mu_;  // held for the whole of Execute
};

}  // namespace hollvane::usecases
