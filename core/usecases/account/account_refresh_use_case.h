// AccountRefreshUseCase: renews the account session with its refresh token
// (POST /auth/v2/session/refresh) and swaps the new session into the keyring
// only where nobody changed the stored one meanwhile.
//
// Guarantees:
// - Any thread. mu_ serialises every renewal of the process, the request
//   included, so a renewal that waited finds the one before it done and
//   takes its session without asking the service again. Lock order: the
//   bearer path's renewal lock, then mu_, then the operation gate (taken
//   only around the keyring replacement, never across a request).
// - Every attempt with one refresh token carries the same idempotency key,
//   so a retried or repeated renewal is answered once.
// - A refused refresh token drops exactly the session that carried it; a
//   renewal answer that fails its checks changes nothing.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/data/adapters/time_adapter.h"
#include "core/data/models/auth_session.h"
#include "core/data/models/session_token.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"

namespace hollvane::usecases {

// "refresh-v1-" and the base64url SHA-256 of the 32 token bytes (54 characters).
std::string RefreshIdempotencyKey(const models::SessionToken& refresh);

// The renewal as the bearer path sees it.
class IAccountSessionRefreshUseCase {
 public:
  virtual ~IAccountSessionRefreshUseCase() = default;
  // Renews the keyring session when it still holds `refresh`; otherwise
  // consts::ErrAccountChangedDuringKeyChange.
  virtual Result<models::AuthSession> Refresh(const Context& ctx, std::string_view refresh) = 0;
};

class IAccountRefreshUseCase : public IAccountSessionRefreshUseCase {
 public:
  // Renews `given`. When the keyring already holds a session with another
  // refresh token, that one is returned without a request.
  virtual Result<models::AuthSession> Execute(const Context& ctx, const models::AuthSession& given) = 0;
};

class AccountRefreshUseCase final : public IAccountRefreshUseCase {
 public:
  AccountRefreshUseCase(std::shared_ptr<IAccountAuthRequestSendUseCase> send,
                        std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                        std::shared_ptr<adapters::ITimeAdapter> clock,
                        std::shared_ptr<IAccountOperationUseCase> operation)
      : send_(std::move(send)),
        keyring_(std::move(keyring)),
        clock_(std::move(clock)),
        operation_(std::move(operation)) {}

  Result<models::AuthSession> Execute(const Context& ctx, const models::AuthSession& given) override;
  Result<models::AuthSession> Refresh(const Context& ctx, std::string_view refresh) override;

 private:
  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;             // constant after construction
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;  // constant after construction
  const std::shared_ptr<adapters::ITimeAdapter> clock_;                    // constant after construction
  const std::shared_ptr<IAccountOperationUseCase> operation_;              // constant after construction
  std::mutex mu_;  // held for a whole renewal
};

}  // namespace hollvane::usecases
