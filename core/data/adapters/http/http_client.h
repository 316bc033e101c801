// HTTP exchanges as the program sees them, whatever library performs them.
//
// An IHttpClient performs one exchange per call, blocking the calling thread
// until the answer is in, the caller's context ends or one of the client's
// time limits passes. Every client:
//   - speaks https with TLS 1.2 or newer and verifies the peer; plain http
//     is accepted only for loopback hosts ("localhost", 127.0.0.0/8, ::1);
//   - takes its proxy from the environment (https_proxy, http_proxy,
//     no_proxy and their upper-case forms); loopback hosts are never proxied;
//   - never follows redirects: a 3xx answer is returned as the response;
//   - keeps idle connections for reuse, closing them after 90 s;
//   - reads a buffered body only up to its size limit.
// Clients are safe for concurrent use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

// Header fields in their order; names compare without regard to case.
class HttpHeader {
 public:
  void Add(std::string name, std::string value);
  // Replaces every field named `name` with one.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value; empty when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A streamed request body: fills `buf` and answers how many bytes it wrote,
// 0 at the end, or an error that stops the exchange.
using HttpBodySource = std::function<Result<size_t>(std::span<char> buf)>;

struct HttpRequest {
  std::string Method = "GET";
  std::string URL;
  HttpHeader Header;
  // Absent: no body. Present, even empty: sent exactly.
  std::optional<std::string> Body;
  // When set, streams the body instead of `Body`: `BodySize` bytes, or an
  // unknown length (-1, sent chunked).
  HttpBodySource BodySource;
  int64_t BodySize = -1;
};

struct HttpResponse {
  int Status = 0;
  HttpHeader Header;
  // The whole body, unless it went to a sink.
  std::string Body;
};

// Takes a streamed answer: `Head` once, when the status and header are in,
// then `Data` for each piece of the body. An error from either stops the
// exchange and is its result.
struct HttpResponseSink {
  std::function<Error(const HttpResponse& head)> Head;
  std::function<Error(std::string_view data)> Data;
};

// The time limits and the body limit of one client. A limit of 0 is none.
struct HttpClientSettings {
  // Connecting, TLS handshake included.
  std::chrono::milliseconds ConnectTimeout{30'000};
  // From the request having been sent (its body included) to the status
  // line of the answer.
  std::chrono::milliseconds ResponseHeaderTimeout{0};
  // The whole exchange: connecting, sending, waiting and reading the body.
  std::chrono::milliseconds TotalTimeout{0};
  // The longest time without a byte moving in either direction.
  std::chrono::milliseconds IdleTimeout{0};
  // The largest body Do reads into memory; a longer one fails the exchange.
  // Streamed bodies are not limited: their sink decides.
  int64_t MaxResponseBytes = 64 * 1024 * 1024;
};

// The settings of each outside endpoint, chosen by the container.
namespace http_settings {
// The platform's default client: no time limit beyond connecting.
HttpClientSettings Default();
// The account service: 30 s per request, connecting 10 s, answers up to 4 MiB.
HttpClientSettings AccountService();
// Storage providers and their OAuth token requests: 60 s to the response
// header, 120 s in all, bodies up to 1 GiB.
HttpClientSettings Storage();
// The storage providers' object and manifest contents (uploads, upload
// chunks, downloads): 60 s to the response header and 60 s without a byte
// moving, with no limit on the whole transfer, so that a large object on a
// slow line still goes through while a stalled one fails.
HttpClientSettings StorageTransfer();
// The release manifest: 30 s per request, up to 1 MiB.
HttpClientSettings ReleaseManifest();
// The update download (streamed): 30 s to the response header, 60 s without data.
HttpClientSettings UpdateDownload();
// The diagnostics sender: 10 s per request, answers up to 1 MiB.
HttpClientSettings Diagnostics();
}  // namespace http_settings

class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  // One exchange; the body is read whole, up to the client's body limit.
  // Any status is a response, not an error. Errors: HttpRequestError (the
  // request cannot be built or is not allowed), HttpTimeoutError,
  // HttpBodyTooLargeError, HttpTransportError, or the context's error
  // wrapped with the request (errors::Is finds it) when the caller's
  // context ended first.
  virtual Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) = 0;
  // As Do, with the body handed to `sink` instead; the response comes back
  // with an empty body.
  virtual Result<HttpResponse> Stream(const Context& ctx, const HttpRequest& request,
                                      const HttpResponseSink& sink) = 0;
};

// Errors name the request as "METHOD scheme://host[:port]/path": the query
// and any user information are left out, since they may carry credentials.

struct HttpRequestError {
  std::string Request;
  std::string Reason;
  std::string Message() const { return Request + ": " + Reason; }
};

struct HttpTimeoutError {
  std::string Request;
  std::string Limit;  // "connect", "response header", "total", "idle"
  std::chrono::milliseconds After{0};
  std::string Message() const;
};

struct HttpBodyTooLargeError {
  std::string Request;
  int64_t Limit = 0;
  std::string Message() const;
};

// Name resolution, connection, TLS, or a connection broken mid-exchange.
struct HttpTransportError {
  std::string Request;
  std::string Reason;
  std::string Message() const { return Request + ": " + Reason; }
};

}  // namespace hollvane::adapters
