// AccountActionProveUseCase: proves one exact account change with the
// current password. The service prepares the action (POST /actions/prepare)
// and answers with a binding; the binding must describe exactly the change
// the caller means (same account state, same target digest, same request
// key, the caller's own access token, a lifetime inside that token's); then
// an OPAQUE login bound to the binding (POST /reauth/start, /reauth/finish)
// earns the action grant that the change's commit presents.
//
// Guarantees:
// - Stateless; any background thread, concurrently. Blocks for three
//   exchanges and the key stretching (which waits for the process-wide
//   key-stretching lock).
// - The password copy is wiped and the reauthentication state cleared on
//   every way out. Nothing local is written.
// - Every exchange is cancellable: a context that ends drops the answer.
#pragma once

#include <memory>
#include <string>

#include "core/data/adapters/e2e/action_codec_adapter.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/models/auth_requests.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"

namespace hollvane::usecases {

class IAccountActionProveUseCase {
 public:
  virtual ~IAccountActionProveUseCase() = default;
  // Errors: ErrSignInRequired (the snapshot's access token is not a token);
  // ErrRequestInvalid (request key, or a target that does not fit its
  // purpose); ErrOperationRequestChanged (a binding or reauthentication
  // answer for anything else); ErrReauthenticationExpired (a binding that
  // lives too long); ErrKeyWrapsMismatch (a grant that is not a token); the
  // OPAQUE client's errors (ErrOpaqueCredentialsInvalid for a wrong
  // password); the request path's and the answer decoders' errors.
  virtual Result<models::AccountActionProof> Execute(const Context& ctx,
                                                     const models::AccountActionProofRequest& request) = 0;
};

class AccountActionProveUseCase final : public IAccountActionProveUseCase {
 public:
  // `origin`: the account service's origin, the one the bindings must name.
  AccountActionProveUseCase(std::shared_ptr<IAccountAuthRequestSendUseCase> send,
                            std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque,
                            std::shared_ptr<adapters::e2e::IActionCodecAdapter> codec, std::string origin)
      : send_(std::move(send)), opaque_(std::move(opaque)), codec_(std::move(codec)), origin_(std::move(origin)) {}

  Result<models::AccountActionProof> Execute(const Context& ctx,
                                             const models::AccountActionProofRequest& request) override;

 private:
  Result<models::ActionBinding> Prepare(const Context& ctx, const models::AccountActionProofRequest& request,
                                        const models::SessionToken& access);
  Result<models::AccountActionProof> Reauthenticate(const Context& ctx, const models::ActionBinding& binding,
                                                    const models::AccountActionProofRequest& request);

  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;            // constant after construction
  const std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque_;  // constant after construction
  const std::shared_ptr<adapters::e2e::IActionCodecAdapter> codec_;       // constant after construction
  const std::string origin_;                                              // constant after construction
};

}  // namespace hollvane::usecases
