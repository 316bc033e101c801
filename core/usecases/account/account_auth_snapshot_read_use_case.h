// AccountAuthSnapshotReadUseCase: the account's key set as the service holds
// it (GET /auth/v2/account/keys), with the session that read it, for every
// account change to start from. The key set must belong to the session's
// account and credential state and must not be older than any key set this
// machine has seen for the account; its versions are recorded as seen.
//
// Guarantees:
// - Stateless; any background thread. Renewals are serialised inside the
//   renewal use case.
// - The keyring session is renewed at most once for a refused read (modes
//   Stored and Fresh; only the bare consts::ErrSignInRequired, not the
//   token-invalid error that wraps it), and once more in mode Fresh when the
//   access token would not last for an action.
// - On error the snapshot must not be used.
#pragma once

#include <memory>

#include "core/data/adapters/time_adapter.h"
#include "core/data/models/auth_requests.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_refresh_use_case.h"

namespace hollvane::usecases {

class IAccountAuthSnapshotReadUseCase {
 public:
  virtual ~IAccountAuthSnapshotReadUseCase() = default;
  // Errors: consts::ErrRequestInvalid (mode), ErrSignInRequired (no usable
  // session), ErrAccountChangedDuringKeyChange (a key set of another account
  // or credential state), ErrMasterKeyEpochRollback (older than seen), the
  // renewal's and the request paths' errors.
  virtual Result<models::AccountAuthSnapshot> Execute(const Context& ctx,
                                                      const models::AccountAuthSnapshotRequest& request) = 0;
};

class AccountAuthSnapshotReadUseCase final : public IAccountAuthSnapshotReadUseCase {
 public:
  AccountAuthSnapshotReadUseCase(std::shared_ptr<IAccountAuthRequestSendUseCase> send,
                                 std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                                 std::shared_ptr<repositories::IAccountClientRepository> repository,
                                 std::shared_ptr<IAccountRefreshUseCase> refresh,
                                 std::shared_ptr<adapters::ITimeAdapter> clock)
      : send_(std::move(send)),
        keyring_(std::move(keyring)),
        repository_(std::move(repository)),
        refresh_(std::move(refresh)),
        clock_(std::move(clock)) {}

  Result<models::AccountAuthSnapshot> Execute(const Context& ctx,
                                              const models::AccountAuthSnapshotRequest& request) override;

 private:
  Result<models::NativeAccount> Read(const Context& ctx, const models::AuthSession& session);

  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;             // constant after construction
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;  // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<IAccountRefreshUseCase> refresh_;                  // constant after construction
  const std::shared_ptr<adapters::ITimeAdapter> clock_;                    // constant after construction
};

}  // namespace hollvane::usecases
