// The sign-in chain above the login exchange:
// - AccountSignInCompleteUseCase: after a successful login, reads the
//   account's key set with the new session, opens the master key with the
//   password and publishes; when the key set cannot be read the session is
//   committed without keys (signed in, not unlocked).
// - AccountSignInUseCase: the interactive entry point. It continues an
//   unfinished account request of the same handle, or signs in afresh.
//
// Guarantees:
// - Stateless; any background thread; several sign-ins may run at once, and
//   the later one's operation overtakes the earlier (whose commit is then
//   refused by the gate).
// - Nothing is stored before the login succeeded; the master key bytes are
//   wiped when completion returns.
#pragma once

#include <memory>
#include <string>

#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/models/account_pending.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_info_outcome.h"
#include "core/usecases/account/account_login_use_case.h"
#include "core/usecases/account/account_master_key_check_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "core/usecases/account/account_sign_in_attempt.h"

namespace hollvane::usecases {

// The completion of a stored account request that needs the password.
class IAccountPendingContinueUseCase {
 public:
  virtual ~IAccountPendingContinueUseCase() = default;
  virtual AccountInfoOutcome Continue(const models::AccountPendingContinueRequest& request,
                                      AccountSignInAttempt* attempt) = 0;
};

class IAccountSignInCompleteUseCase {
 public:
  virtual ~IAccountSignInCompleteUseCase() = default;
  virtual AccountInfoOutcome Execute(const models::AccountSignInCompleteRequest& request,
                                     AccountSignInAttempt* attempt) = 0;
};

class IAccountSignInUseCase {
 public:
  virtual ~IAccountSignInUseCase() = default;
  virtual bool Available() = 0;
  // `attempt` null: the run gets an attempt of its own (300 s, no progress).
  virtual AccountInfoOutcome Execute(const Context& ctx, const std::string& handle, const std::string& password,
                                     std::shared_ptr<AccountSignInAttempt> attempt = nullptr) = 0;
};

class AccountSignInCompleteUseCase final : public IAccountSignInCompleteUseCase {
 public:
  AccountSignInCompleteUseCase(std::shared_ptr<repositories::IAccountClientRepository> repository,
                               std::shared_ptr<IAccountOperationUseCase> operation,
                               std::shared_ptr<IAccountLoginUseCase> login,
                               std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot,
                               std::shared_ptr<adapters::e2e::IKekAdapter> kek,
                               std::shared_ptr<IAccountMasterKeyCheckUseCase> check,
                               std::shared_ptr<IAccountPublishUseCase> publish,
                               std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                               std::shared_ptr<repositories::IAppStateRepository> state)
      : repository_(std::move(repository)),
        operation_(std::move(operation)),
        login_(std::move(login)),
        snapshot_(std::move(snapshot)),
        kek_(std::move(kek)),
        check_(std::move(check)),
        publish_(std::move(publish)),
        keyring_(std::move(keyring)),
        state_(std::move(state)) {}

  AccountInfoOutcome Execute(const models::AccountSignInCompleteRequest& request,
                             AccountSignInAttempt* attempt) override;

 private:
  // The session of a login whose key set could not be read.
  AccountInfoOutcome CommitWithoutKeys(const models::AccountSignInCompleteRequest& request,
                                       const models::AuthSession& session, const Error& snapshot_err);

  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<IAccountLoginUseCase> login_;                         // constant after construction
  const std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot_;           // constant after construction
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;                     // constant after construction
  const std::shared_ptr<IAccountMasterKeyCheckUseCase> check_;                // constant after construction
  const std::shared_ptr<IAccountPublishUseCase> publish_;                     // constant after construction
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;    // constant after construction
  const std::shared_ptr<repositories::IAppStateRepository> state_;            // constant after construction
};

class AccountSignInUseCase final : public IAccountSignInUseCase {
 public:
  // `pending` may be null while no completion of stored requests exists: a
  // stored request then refuses the sign-in with "registration answer
  // unknown".
  AccountSignInUseCase(std::shared_ptr<IAccountOperationUseCase> operation,
                       std::shared_ptr<repositories::IAccountClientRepository> repository,
                       std::shared_ptr<IAccountPendingContinueUseCase> pending,
                       std::shared_ptr<IAccountLoginUseCase> login,
                       std::shared_ptr<IAccountSignInCompleteUseCase> complete)
      : operation_(std::move(operation)),
        repository_(std::move(repository)),
        pending_(std::move(pending)),
        login_(std::move(login)),
        complete_(std::move(complete)) {}

  bool Available() override { return login_ != nullptr && login_->Available(); }
  AccountInfoOutcome Execute(const Context& ctx, const std::string& handle, const std::string& password,
                             std::shared_ptr<AccountSignInAttempt> attempt = nullptr) override;

 private:
  AccountInfoOutcome Run(const std::string& handle, const std::string& password, AccountSignInAttempt& attempt);

  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<IAccountPendingContinueUseCase> pending_;  // constant after construction; may be null
  const std::shared_ptr<IAccountLoginUseCase> login_;              // constant after construction
  const std::shared_ptr<IAccountSignInCompleteUseCase> complete_;  // constant after construction
};

}  // namespace hollvane::usecases
