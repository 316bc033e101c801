// AccountCredentialPrepareUseCase: starts a new password credential at the
// account service (POST /credentials/prepare): the OPAQUE registration of the
// new password, with a check that the answer belongs to the account state the
// caller read and that its recovery challenge is one this client may sign.
// Serves the password change, the password recovery and the start-over.
//
// The challenge's target digest is left as the service sent it: the service
// cannot know the new key set yet and sends zeros there, and the caller sets
// it to the digest of the new key set before signing (recovery_adapter.h).
//
// Guarantees:
// - Stateless; any background thread, concurrently. Blocks for one exchange
//   and the key stretching (which waits for the key-stretching lock).
// - The password copy is wiped and the registration state cleared on every
//   way out. Nothing local is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/auth_requests.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"

namespace hollvane::usecases {

// The challenge names `origin`, `handle` and `purpose` and is still valid
// at `now` (Unix seconds), else ErrRequestInvalid; then the recovery
// adapter's check of its fields (RecoveryFormatError).
[[nodiscard]] Error CheckAccountRecoveryChallenge(const adapters::e2e::IRecoveryAdapter& recovery,
                                                  std::string_view origin, int64_t now, std::string_view handle,
                                                  uint8_t purpose, const models::RecoveryChallenge& challenge);

class IAccountCredentialPrepareUseCase {
 public:
  virtual ~IAccountCredentialPrepareUseCase() = default;
  // Errors: the OPAQUE client's (OpaqueFormatError "handle" or "password"
  // before anything is sent); ErrRequestInvalid (a malformed or foreign
  // challenge); ErrAccountChangedDuringKeyChange (an answer for another
  // account state); the request path's and the answer decoder's errors.
  virtual Result<models::AccountCredentialPreparation> Execute(
      const Context& ctx, const models::AccountCredentialPrepareRequest& request) = 0;
};

class AccountCredentialPrepareUseCase final : public IAccountCredentialPrepareUseCase {
 public:
  // `origin`: the account service's origin, the one challenges must name.
  AccountCredentialPrepareUseCase(std::shared_ptr<IAccountAuthRequestSendUseCase> send,
                                  std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque,
                                  std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery,
                                  std::shared_ptr<adapters::ITimeAdapter> clock, std::string origin)
      : send_(std::move(send)),
        opaque_(std::move(opaque)),
        recovery_(std::move(recovery)),
        clock_(std::move(clock)),
        origin_(std::move(origin)) {}

  Result<models::AccountCredentialPreparation> Execute(
      const Context& ctx, const models::AccountCredentialPrepareRequest& request) override;

 private:
  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;            // constant after construction
  const std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque_;  // constant after construction
  const std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery_;       // constant after construction
  const std::shared_ptr<adapters::ITimeAdapter> clock_;                   // constant after construction
  const std::string origin_;                                              // constant after construction
};

}  // namespace hollvane::usecases
