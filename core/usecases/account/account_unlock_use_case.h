// Two entry points that reuse the sign-in chain with a password the user
// typed for another purpose:
// - IAccountAutoSignInUseCase signs the last account back in, in the
//   background, right after the user unlocked a protected library with the
//   account password, so the password is typed once per run.
// - IAccountUnlockUseCase unlocks the account's keys on this computer when a
//   session is held but the master key is not: a full sign-in with the handle
//   the service reports.
//
// Guarantees:
// - Stateless; any background thread.
// - The automatic sign-in sends nothing unless the library is protected,
//   unlocked in this run, the account client generation has not moved and a
//   handle was stored by an earlier publish.
// - The unlock never renews or drops the held session: a refused session is
//   reported as consts::ErrSignInRequired and left to the account read.
#pragma once

#include <memory>
#include <string>

#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_info_outcome.h"
#include "core/usecases/account/account_login_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "core/usecases/library/library_access_read_use_case.h"

namespace hollvane::usecases {

class IAccountAutoSignInUseCase {
 public:
  virtual ~IAccountAutoSignInUseCase() = default;
  // An empty account and no error when nobody is to be signed in.
  virtual AccountInfoOutcome Execute(const Context& ctx, const std::string& password) = 0;
};

class IAccountUnlockUseCase {
 public:
  virtual ~IAccountUnlockUseCase() = default;
  virtual AccountInfoOutcome Execute(const Context& ctx, const std::string& password) = 0;
};

class AccountAutoSignInUseCase final : public IAccountAutoSignInUseCase {
 public:
  AccountAutoSignInUseCase(std::shared_ptr<IAccountOperationUseCase> operation,
                           std::shared_ptr<repositories::IAccountClientRepository> repository,
                           std::shared_ptr<repositories::IAppStateRepository> state,
                           std::shared_ptr<ILibraryAccessReadUseCase> library,
                           std::shared_ptr<IAccountLoginUseCase> login,
                           std::shared_ptr<IAccountSignInCompleteUseCase> complete)
      : operation_(std::move(operation)),
        repository_(std::move(repository)),
        state_(std::move(state)),
        library_(std::move(library)),
        login_(std::move(login)),
        complete_(std::move(complete)) {}

  // consts::ErrSignInUnavailable without a login exchange in this build;
  // consts::ErrAccountChangedDuringKeyChange for a guest library, a library
  // not unlocked in this run, or an account client generation that moved
  // before the operation began.
  AccountInfoOutcome Execute(const Context& ctx, const std::string& password) override;

 private:
  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<repositories::IAppStateRepository> state_;            // constant after construction
  const std::shared_ptr<ILibraryAccessReadUseCase> library_;                  // constant after construction
  const std::shared_ptr<IAccountLoginUseCase> login_;                         // constant after construction
  const std::shared_ptr<IAccountSignInCompleteUseCase> complete_;             // constant after construction
};

class AccountUnlockUseCase final : public IAccountUnlockUseCase {
 public:
  AccountUnlockUseCase(std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                       std::shared_ptr<IAccountAuthRequestSendUseCase> send,
                       std::shared_ptr<IAccountSignInUseCase> sign_in)
      : keyring_(std::move(keyring)), send_(std::move(send)), sign_in_(std::move(sign_in)) {}

  // consts::ErrSignInRequired without a held session or when the service
  // refuses it; otherwise the sign-in's result.
  AccountInfoOutcome Execute(const Context& ctx, const std::string& password) override;

 private:
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;  // constant after construction
  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;              // constant after construction
  const std::shared_ptr<IAccountSignInUseCase> sign_in_;                    // constant after construction
};

}  // namespace hollvane::usecases
