// AccountSessionsRevokeUseCase: signs out every computer of the account. The
// service ends all its sessions (POST /session/logout-all); this computer
// then records that no session is wanted and drops its own session, but only
// while the stored one still belongs to the account that was revoked. The
// held master key and the current account stay as they are.
//
// Guarantees:
// - Stateless; any background thread. Runs as an account operation; holds
//   the gate from its final admission to the end.
// - Nothing local changes unless the service confirmed the revocation.
#pragma once

#include <memory>

#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"

namespace hollvane::usecases {

class IAccountSessionsRevokeUseCase {
 public:
  virtual ~IAccountSessionsRevokeUseCase() = default;
  // Errors: the gate's (a newer operation: "context canceled"; the account
  // changed: consts::ErrAccountChangedDuringKeyChange), the snapshot's
  // (consts::ErrSignInRequired without a usable session), the logout-all
  // request's; after a confirmed revocation only the intent write's, the
  // local session being dropped all the same.
  [[nodiscard]] virtual Error Execute(const Context& ctx) = 0;
};

class AccountSessionsRevokeUseCase final : public IAccountSessionsRevokeUseCase {
 public:
  AccountSessionsRevokeUseCase(std::shared_ptr<IAccountOperationUseCase> operation,
                               std::shared_ptr<repositories::IAccountClientRepository> repository,
                               std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                               std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot,
                               std::shared_ptr<IAccountAuthRequestSendUseCase> send)
      : operation_(std::move(operation)),
        repository_(std::move(repository)),
        keyring_(std::move(keyring)),
        snapshot_(std::move(snapshot)),
        send_(std::move(send)) {}

  Error Execute(const Context& ctx) override;

 private:
  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;    // constant after construction
  const std::shared_ptr<IAccountAuthSnapshotReadUseCase> snapshot_;           // constant after construction
  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;                // constant after construction
};

}  // namespace hollvane::usecases
