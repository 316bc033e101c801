// The HTTP client of the account service.
//
// Every request of the account use cases, the client-policy read and the
// Dropbox token requests routed through the signed-in account go through
// Send. It adds the client identification header ("Hollvane-Client"), asks
// the circuit breaker before sending, reads the whole answer up to
// kMaxAccountAnswer bytes, follows no redirect, refuses to go on for a client
// that the service declares outdated, and can retry answers 429. It judges
// no other status: a 401, 404 or 500 is an ordinary ClientResponse for the
// caller to map.
//
// What a request tells the breaker: a transport failure, an unreadable body
// and an answer 503 are failures; every other answer is a success; a request
// that could not be built, one the caller cancelled and an answer refused for
// its size say nothing (and free the probe slot when they were the probe).
//
// Thread safety: Send and Policy may be called from any number of threads at
// once; the adapter does not change after construction. Send blocks for the
// exchange and any retry wait; the context cancels both.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/data/adapters/http/circuit_breaker_adapter.h"
#include "core/data/adapters/http/http_client.h"
#include "core/data/models/client_policy.h"
#include "core/data/models/retry_delay.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

// The largest answer body the account service may send (4 MiB).
inline constexpr int64_t kMaxAccountAnswer = 4 * 1024 * 1024;

struct ClientRequest {
  std::string Method;
  std::string Path;  // starts with "/", appended to the base URL as it is
  HttpHeader Header;
  // Absent: no body. Present, even empty: sent exactly.
  std::optional<std::string> Body;
};

struct ClientResponse {
  int Status = 0;
  HttpHeader Header;
  std::string Body;  // the whole body, at most kMaxAccountAnswer bytes

  // The "type" of an RFC 9457 problem document ("application/problem+json",
  // parameters ignored, the type compared without regard to case, a JSON
  // object body with a string "type"); "" for anything else.
  std::string ProblemType() const;
};

// The media type of a Content-Type value in lower case, its parameters left
// out; "" when the value does not parse.
std::string MediaType(std::string_view content_type);

// The problem type URI for `slug`: the service's problems base and the slug.
std::string ProblemTypeURI(std::string_view slug);

// "desktop/<version> (build <build>; linux/amd64)".
std::string ClientHeaderValue(std::string_view version, std::string_view build);

// The wait between two tries: no error after the full delay, else the
// context's error.
using SleepFunc = std::function<Error(const Context& ctx, std::chrono::nanoseconds delay)>;

struct BackendAdapterOptions {
  // The client that performs one exchange; absent: a libcurl client with the
  // account service's limits (http_settings::AccountService).
  std::shared_ptr<IHttpClient> Transport;
  // Absent: no breaker is asked.
  std::shared_ptr<ICircuitBreakerAdapter> Breaker;
  int Max429Retries = 0;  // negative counts as 0
  std::optional<models::RetryBackoff> Backoff;  // absent: models::kDefaultRetryBackoff
  SleepFunc Sleep;                              // absent: Context::SleepFor
  std::function<double()> RandomRatio;          // absent: models::RandomRatio()
};

// A 429 retry wait ended with the caller's context: the last answer, and the
// context's error (errors::Is finds it).
struct RetryWaitInterruptedError {
  ClientResponse Last;
  Error Cause;
  std::string Message() const { return Cause.Message(); }
  Error Unwrap() const { return Cause; }
};

class IBackendAdapter {
 public:
  virtual ~IBackendAdapter() = default;
  // GET /client-policy, parsed. Errors: Send's, "client policy: HTTP <status>"
  // for any status but 200, or ParseClientPolicy's.
  virtual Result<models::ClientPolicy> Policy(const Context& ctx) = 0;
  // One request, with the 429 retries configured. Errors: ErrServiceDegraded
  // (breaker open; nothing sent), the HTTP client's errors, "<METHOD> <path>:
  // response over 4194304 bytes", ClientOutdatedError, ErrClientRequired,
  // RetryWaitInterruptedError.
  virtual Result<ClientResponse> Send(const Context& ctx, const ClientRequest& request) = 0;
};

// With a breaker that opens after 5 consecutive failures for 5 s, on the
// system clock, and every other option absent.
std::shared_ptr<IBackendAdapter> NewBackendAdapter(std::string base_url, std::string client_header);
// One trailing "/" of `base_url` is removed.
std::shared_ptr<IBackendAdapter> NewBackendAdapterWithOptions(std::string base_url, std::string client_header,
                                                              BackendAdapterOptions options);

}  // namespace hollvane::adapters
