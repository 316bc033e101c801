// AccountLoginUseCase: the OPAQUE login exchange with the account service
// (POST /login/start, POST /login/finish on the authentication path), which
// yields a new session. Nothing is stored here.
//
// Guarantees:
// - Stateless; any background thread. Blocks for the two exchanges and the
//   key stretching (which waits for the process-wide key-stretching lock).
// - The OPAQUE client state is cleared and KE3 wiped on every way out.
// - Both exchanges are cancellable: a context that ends drops the answer.
#pragma once

#include <memory>

#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/auth_requests.h"
#include "core/data/models/auth_session.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_sign_in_attempt.h"

namespace hollvane::usecases {

class IAccountLoginUseCase {
 public:
  virtual ~IAccountLoginUseCase() = default;
  virtual bool Available() = 0;
  // Errors: the context's; the OPAQUE client's (OpaqueFormatError "handle" or
  // "password" before anything is sent, ErrOpaqueCredentialsInvalid for a
  // wrong password); ErrRequestInvalid for a malformed start answer;
  // ErrSessionInvalid for an unusable session; the request path's.
  virtual Result<models::AuthSession> Execute(const Context& ctx, const models::AccountLoginRequest& request,
                                              AccountSignInAttempt* attempt) = 0;
};

class AccountLoginUseCase final : public IAccountLoginUseCase {
 public:
  AccountLoginUseCase(std::shared_ptr<IAccountAuthRequestSendUseCase> send,
                      std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque,
                      std::shared_ptr<adapters::ITimeAdapter> clock)
      : send_(std::move(send)), opaque_(std::move(opaque)), clock_(std::move(clock)) {}

  bool Available() override { return opaque_ != nullptr; }
  Result<models::AuthSession> Execute(const Context& ctx, const models::AccountLoginRequest& request,
                                      AccountSignInAttempt* attempt) override;

 private:
  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;            // constant after construction
  const std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque_;  // constant after construction; may be null
  const std::shared_ptr<adapters::ITimeAdapter> clock_;                   // constant after construction
};

}  // namespace hollvane::usecases
