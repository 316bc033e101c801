/*
 * Runs one request through a loop that ends only by returning. Each pass checks the context, sends
 * the same prefixed copy and leaves on success, on a send error or on a refusal not worth
 * repeating; otherwise it works out a wait, gives up if the wait cannot be afforded, and sleeps.
 * The attempt count lives in the loop, so calls share nothing but the fixed options.
 */
#include "core/usecases/account/account_auth_request_send_use_case.h"

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::usecases {

namespace {

constexpr int kDefaultAuthAttempts = 3;

bool RetryableAuthStatus(int status) { return status == 503 || status == 409; }

// A wait the request cannot afford: longer than the retry limit, or ending
// after the request's own deadline.
bool WaitTooLong(const Context& ctx, std::chrono::nanoseconds delay) {
  if (delay > kMaxAuthRetryWait) return true;
  const std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
  // A wait ending exactly at the deadline is refused too, since no time would be left to send:
  // with 5 s remaining, 5 s is too long and 4 s is taken.
  return deadline && Context::Clock::now() + delay >= *deadline;
}

// The answer's failure, told as a busy service.
Error Busy(const adapters::ClientResponse& answer, std::chrono::nanoseconds asked) {
  Error failure = adapters::AuthFailure(answer);
  if (errors::As<consts::ServiceBusyError>(failure) != nullptr) return failure;
  // Rounded up, so that a part of a second still counts: 1200 ms is reported as 2 s.
  const int64_t seconds = std::chrono::ceil<std::chrono::seconds>(asked).count();
  return errors::Make(consts::ServiceBusyError{seconds, failure});
}

}  // namespace

Error AccountAuthSleep(const Context& ctx, std::chrono::nanoseconds delay) {
  if (delay <= std::chrono::nanoseconds::zero()) return Error();
  return ctx.SleepFor(delay);
}

Result<adapters::ClientResponse> AccountAuthRequestSendUseCase::Execute(const Context& ctx,
                                                                        const adapters::ClientRequest& request,
                                                                        models::AccountAuthResponseMode mode) {
  HV_RETURN_IF_ERROR(models::CheckMode(mode));
  adapters::ClientRequest prefixed = request;
  prefixed.Path = kAuthPathPrefix + request.Path;
  const models::RetryBackoff backoff = options_.Backoff.value_or(models::kDefaultRetryBackoff);
  const int attempts = options_.MaxAttempts > 0 ? options_.MaxAttempts : kDefaultAuthAttempts;
  const bool durable = mode == models::AccountAuthResponseDurable;

  for (int attempt = 0;; ++attempt) {
    // A durable request is not sent anew once the caller has gone, but the
    // one under way is allowed to finish.
    HV_RETURN_IF_ERROR(ctx.Err());
    Result<adapters::ClientResponse> sent = send_->Execute(durable ? ctx.WithoutCancel() : ctx, prefixed);
    if (!sent.ok()) return sent.error();
    // A cancelable caller that has gone gets the context's error even when the answer was a
    // success.
    if (!durable && ctx.Done()) return ctx.Err();
    if (sent->Status >= 200 && sent->Status <= 299) return sent;
    // The count is tested before the wait, so the last try does not sleep for nothing: with 3
    // attempts, index 2 gives 2 + 1 >= 3 and returns.
    if (!RetryableAuthStatus(sent->Status) || attempt + 1 >= attempts) return adapters::AuthFailure(*sent);

    const auto floor = models::ParseRetryAfter(sent->Header.Get("Retry-After"));
    const auto delay = models::ComputeRetryDelay(backoff.Base, backoff.Max, attempt, floor, backoff.Jitter,
                                                 models::RandomRatio(options_.Random));
    if (WaitTooLong(ctx, delay)) return Busy(*sent, floor);
    const Error waited = options_.Sleep ? options_.Sleep(ctx, delay) : AccountAuthSleep(ctx, delay);
    HV_RETURN_IF_ERROR(waited);
  }
}

}  // namespace hollvane::usecases
