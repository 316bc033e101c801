// How the storage providers send a request again when the service asks for
// it: a throttled answer (429, or a provider's own rate-limit refusal), a
// server failure (5xx), or an access token that expired while an operation
// ran; and, for a request that may be carried out twice without harm, when
// the exchange broke (a reset connection, a time limit passed). A download
// that breaks while it is read goes on from the byte it reached.
//
// A first backup of a large library meets these answers often, and the
// services ask for capped exponential backoff with jitter. An answer's
// Retry-After is the wait the service itself names: it is waited out in
// full, up to minutes, since asking again earlier only earns another
// refusal. Every attempt is bounded, so a service that keeps refusing, or
// asks for a wait past any a backup run can sit out, ends the operation
// with the last answer.
//
// Thread safety: a ProviderRetry is immutable after construction and may
// be shared; a ProviderToken belongs to one operation on one task.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/account/oauth_adapter.h"
#include "core/data/adapters/http/http_client.h"
#include "core/data/adapters/storage/storage_http.h"
#include "core/lib/context.h"

namespace hollvane::adapters {

struct ProviderRetry {
  // Attempts in all, the first one included.
  int Attempts = 8;
  // The wait before the first retry; each later one doubles it, up to Cap.
  std::chrono::milliseconds First{1000};
  std::chrono::milliseconds Cap{30'000};
  // The longest Retry-After waited out. Throttled uploads are asked to wait
  // seconds to a few minutes; an answer asking for more is not retried.
  std::chrono::milliseconds LongestAsked{std::chrono::minutes(15)};
  // Waits `d` or ends early with the context's error. Empty: ctx.SleepFor.
  std::function<Error(const Context&, std::chrono::milliseconds d)> Wait;
  // A number from 0 to 1 that spreads the waits of tasks throttled at the
  // same moment. Empty: a random one.
  std::function<double()> Jitter;

  // The wait before retry `retry` (0 for the first one) after an answer with
  // `header`: its Retry-After (seconds or an HTTP date) when it has one,
  // else First * 2^retry, at most Cap, with its upper half drawn at random.
  // None when the Retry-After asks for longer than LongestAsked.
  std::optional<std::chrono::milliseconds> Delay(int retry, const HttpHeader& header) const;
  // Waits Delay: true once waited, false (at once) when there is no Delay,
  // the context's error when it ends first.
  Result<bool> Pause(const Context& ctx, int retry, const HttpHeader& header) const;
};

// The access token of one operation. It starts as the connection's current
// token; Renew asks the connection for a fresh one when the service called
// the token expired, once per operation, so that a token refused for
// another reason is not refreshed again and again.
class ProviderToken {
 public:
  ProviderToken(std::shared_ptr<IOAuthAdapter> oauth, std::string token)
      : oauth_(std::move(oauth)), token_(std::move(token)) {}
  const std::string& Value() const { return token_; }
  std::string Bearer() const { return "Bearer " + token_; }
  // True when a new token replaced the refused one.
  bool Renew(const Context& ctx);

 private:
  std::shared_ptr<IOAuthAdapter> oauth_;
  std::string token_;
  bool renewed_ = false;
};

// What one provider makes of an answer.
struct RetryRules {
  // The service asked for the request to be sent again later.
  std::function<bool(const HttpResponse&)> Retryable;
  // The answer says the access token expired.
  std::function<bool(const HttpResponse&)> Expired;
};

// The exchange broke before its answer was in: the connection was reset or
// dropped, or one of the client's time limits passed. The request may or
// may not have been carried out. The caller's context ending is not one.
bool BrokenExchange(const Context& ctx, const Error& err);

// What to do when an exchange breaks: a request that does the same however
// often it is carried out (a look-up, a listing, a download, a delete, an
// append at an offset) is sent again, by the rule of the refusals; any
// other fails with the transport failure.
enum class OnBroken { kFail, kSendAgain };

// Sends the request that `send` makes (from the token's current value)
// until an answer is neither retryable nor an expired token that could be
// renewed, or the attempts are spent; returns that last answer. A broken
// exchange is sent again only with OnBroken::kSendAgain.
Result<HttpResponse> SendWithRetries(const Context& ctx, const ProviderRetry& retry, const RetryRules& rules,
                                     ProviderToken* token, const std::function<Result<HttpResponse>()>& send,
                                     OnBroken broken = OnBroken::kFail);

// A download: the stream of a 200 answer, else the last answer's status,
// header and body.
struct RetriedDownload {
  HttpResponse Head;
  std::unique_ptr<ByteSource> Stream;  // set for a 200 answer
};

// Opens the download that `make` builds (with the token's authorisation
// set), again while the rules say so or the exchange broke. The answer's
// status comes before its body, so a refused download is sent again like
// any other request. A started one is the caller's to read: when it breaks
// on the way, it is asked again from the byte it reached ("Range"), by the
// same rule, and reads on as one stream. `make` is kept for that and must
// own what it uses.
Result<RetriedDownload> OpenWithRetries(const Context& ctx, const ProviderRetry& retry, const RetryRules& rules,
                                        ProviderToken& token, const std::shared_ptr<IHttpClient>& client,
                                        std::function<HttpRequest()> make);

// A status that only says the service is unwell for now.
inline bool ServerFailure(int status) { return status >= 500 && status <= 599; }

}  // namespace hollvane::adapters
