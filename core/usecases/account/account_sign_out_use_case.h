// AccountSignOutUseCase: signs this computer out. The session and the master
// key of the current account are forgotten at once, under the account
// operation gate (which cancels the running operation and makes every older
// one fail its next admission); the service is told to end the session only
// afterwards, so forgetting never waits for the network. The library's
// protection is not touched.
//
// Guarantees:
// - Stateless; any background thread. Holds the gate only for the local
//   steps, never across the logout request.
// - Every local step runs even when an earlier one failed.
#pragma once

#include <memory>

#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"

namespace hollvane::usecases {

class IAccountSignOutUseCase {
 public:
  virtual ~IAccountSignOutUseCase() = default;
  // No error when everything local succeeded and the service ended the
  // session (or there was none to end). Everything local succeeded but the
  // logout failed: consts::ErrSessionRevocationUnconfirmed joined with the
  // logout's error, and this computer is signed out. A local step failed
  // (consts::ErrKeyringUnavailable, a database error): the join of every
  // error met, the logout's included.
  [[nodiscard]] virtual Error Execute(const Context& ctx) = 0;
};

class AccountSignOutUseCase final : public IAccountSignOutUseCase {
 public:
  AccountSignOutUseCase(std::shared_ptr<IAccountOperationUseCase> operation,
                        std::shared_ptr<repositories::IAccountClientRepository> repository,
                        std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                        std::shared_ptr<repositories::IAppStateRepository> state,
                        std::shared_ptr<IAccountAuthRequestSendUseCase> send)
      : operation_(std::move(operation)),
        repository_(std::move(repository)),
        keyring_(std::move(keyring)),
        state_(std::move(state)),
        send_(std::move(send)) {}

  Error Execute(const Context& ctx) override;

 private:
  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;    // constant after construction
  const std::shared_ptr<repositories::IAppStateRepository> state_;            // constant after construction
  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;                // constant after construction
};

}  // namespace hollvane::usecases
