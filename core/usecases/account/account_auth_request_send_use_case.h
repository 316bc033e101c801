// AccountAuthRequestSendUseCase: the authentication path to the account
// service, used by sign-in, registration, session renewal, key reads and the
// reauthenticated actions. It puts "/auth/v2" in front of the request's path,
// sends it through the client-version gate and tries again after answers 503
// and 409, waiting the doubling backoff (never less than the answer's
// Retry-After). A wait longer than kMaxAuthRetryWait, or one that would end
// after the context's deadline, is not taken: the answer's error comes back
// at once as consts::ServiceBusyError. It adds no credentials: callers build
// the headers with adapters::AuthRequest.
//
// Guarantees:
// - Stateless after construction; any thread, concurrently. Blocks for the
//   exchanges and the waits between them.
// - A send error (transport, version block, client outdated or required,
//   open breaker) is returned at once and never retried; a 429 is not
//   retried either.
// - A refused answer comes back as the error adapters::AuthFailure makes of
//   it, so the answer decoders of auth_messages.h take the result as it is.
// - In AccountAuthResponseDurable mode the exchange under way is not cut off
//   when the caller's context ends (the client's own per-request limit still
//   bounds it), and its answer is used; the waits between tries still end
//   with the context.
#pragma once

#include <memory>
#include <optional>

#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/models/auth_requests.h"
#include "core/data/models/retry_delay.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/client_policy_use_cases.h"

namespace hollvane::usecases {

inline constexpr char kAuthPathPrefix[] = "/auth/v2";
// The longest pause between two tries, whatever Retry-After asks for.
inline constexpr std::chrono::seconds kMaxAuthRetryWait{60};

class IAccountAuthRequestSendUseCase {
 public:
  virtual ~IAccountAuthRequestSendUseCase() = default;
  // `request.Path` is relative to "/auth/v2" ("/session/refresh"). A 2xx
  // answer, or the error of the last answer; consts::ErrRequestInvalid for a
  // mode outside its list.
  virtual Result<adapters::ClientResponse> Execute(const Context& ctx, const adapters::ClientRequest& request,
                                                   models::AccountAuthResponseMode mode) = 0;
};

// The default wait: none for a duration of 0 or less, else the duration or
// the end of the context, whichever comes first (the context's error).
Error AccountAuthSleep(const Context& ctx, std::chrono::nanoseconds delay);

struct AccountAuthRetryOptions {
  std::optional<models::RetryBackoff> Backoff;  // absent: 0.5 s doubling to 10 s, a fifth off at random
  int MaxAttempts = 3;                          // 0 or less counts as 3
  models::RandomSource Random;                  // absent: the system's cryptographic source
  adapters::SleepFunc Sleep;                    // absent: AccountAuthSleep
};

class AccountAuthRequestSendUseCase final : public IAccountAuthRequestSendUseCase {
 public:
  explicit AccountAuthRequestSendUseCase(std::shared_ptr<IClientRequestSendUseCase> send,
                                         AccountAuthRetryOptions options = {})
      : send_(std::move(send)), options_(std::move(options)) {}

  Result<adapters::ClientResponse> Execute(const Context& ctx, const adapters::ClientRequest& request,
                                           models::AccountAuthResponseMode mode) override;

 private:
  const std::shared_ptr<IClientRequestSendUseCase> send_;  // constant after construction
  const AccountAuthRetryOptions options_;                  // constant after construction
};

}  // namespace hollvane::usecases
