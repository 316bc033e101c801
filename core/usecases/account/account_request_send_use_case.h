// AccountRequestSendUseCase: the bearer path to the account service, for
// plain account reads (and the Dropbox token requests the shell routes
// through the signed-in account). It sends the caller's request with the
// keyring session's access token, through the client-version gate and
// without retries; on a 401 it renews the session once and sends again.
//
// Guarantees:
// - Any thread. Sends run without locks; renewals are serialised by mu_, so
//   requests that got a 401 with the same session at the same moment renew
//   it once: the later ones find the keyring already holding the renewed
//   session and use it without asking the service.
// - A second 401 drops the renewed session from the keyring, and only that
//   exact session.
// - The caller's request, its header map included, is not changed.
#pragma once

#include <memory>
#include <mutex>

#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/auth_session.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_refresh_use_case.h"
#include "core/usecases/account/client_policy_use_cases.h"

namespace hollvane::usecases {

// Read only: a decimal Unix second before which no stored session is used.
inline constexpr char kAccountTokensValidAfterKey[] = "account_tokens_valid_after";

// An answer of the bearer path and the session whose access token it
// belongs to, for a later compare or drop that must not hit a newer session.
struct AccountResponse : adapters::ClientResponse {
  repositories::SessionRef Session;
};

class IAccountRequestSendUseCase {
 public:
  virtual ~IAccountRequestSendUseCase() = default;
  // `request.Path` is complete ("/auth/v2/account"). Every status but a 401
  // is an answer; errors: consts::ErrSignInRequired (no session, or refused
  // again after the renewal), consts::SessionsRevokingError, the renewal's
  // and the client-version gate's errors.
  virtual Result<AccountResponse> Execute(const Context& ctx, const adapters::ClientRequest& request) = 0;
};

class AccountRequestSendUseCase final : public IAccountRequestSendUseCase {
 public:
  AccountRequestSendUseCase(std::shared_ptr<IClientRequestSendUseCase> send,
                            std::shared_ptr<IAccountSessionRefreshUseCase> refresh,
                            std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                            std::shared_ptr<repositories::IAppStateRepository> state,
                            std::shared_ptr<adapters::ITimeAdapter> clock)
      : send_(std::move(send)),
        refresh_(std::move(refresh)),
        keyring_(std::move(keyring)),
        state_(std::move(state)),
        clock_(std::move(clock)) {}

  Result<AccountResponse> Execute(const Context& ctx, const adapters::ClientRequest& request) override;

 private:
  Error ThresholdPassed(const Context& ctx);
  Result<adapters::ClientResponse> SendAs(const Context& ctx, const adapters::ClientRequest& request,
                                          const models::AuthSession& session);
  // The session to send with after `failed` got a 401.
  Result<models::AuthSession> Renew(const Context& ctx, const models::AuthSession& failed);

  const std::shared_ptr<IClientRequestSendUseCase> send_;                   // constant after construction
  const std::shared_ptr<IAccountSessionRefreshUseCase> refresh_;            // constant after construction
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;  // constant after construction
  const std::shared_ptr<repositories::IAppStateRepository> state_;          // constant after construction
  const std::shared_ptr<adapters::ITimeAdapter> clock_;                    // constant after construction
  std::mutex mu_;  // held while renewing
};

}  // namespace hollvane::usecases
