// HTTP pieces shared by the storage providers: request bodies streamed from
// a ByteSource, downloads handed to the caller as a ByteSource, and the
// Retry-After delay.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/http/http_client.h"
#include "core/lib/context.h"

namespace hollvane::adapters {

// A source that can start again from its first byte (a file, a buffer).
class RewindableByteSource : public ByteSource {
 public:
  virtual Error Rewind() = 0;
};

// A request body that reads `src`, which must outlive the exchange.
HttpBodySource BodyFrom(ByteSource& src);

// An exchange whose answer is read as it arrives. Open waits for the status
// line; a 200 answer's body (or a 206's, the part asked for) is then read
// through the stream, any other status's body (up to 64 KiB) is in
// ErrorBody. Destroying the stream ends
// the exchange. Reading the body errs when the connection breaks or the
// client's limits pass, so a truncated body never reads as a short file.
class HttpDownload final : public ByteSource {
 public:
  static Result<std::unique_ptr<HttpDownload>> Open(const Context& ctx, std::shared_ptr<IHttpClient> client,
                                                    HttpRequest request);
  ~HttpDownload() override;
  int Status() const;
  const HttpHeader& Header() const;
  // The whole body of a non-200 answer; waits for the exchange to end.
  std::string ErrorBody();
  Result<size_t> Read(std::span<uint8_t> out) override;

  struct State;

 private:
  explicit HttpDownload(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// The wait an answer asks for in its Retry-After (seconds, or an HTTP date
// in any of HTTP/1.1's three forms; one in the past asks for none), or
// nothing when it has no such header or one that reads as neither.
std::optional<std::chrono::milliseconds> RetryAfterValue(const HttpHeader& header,
                                                         std::chrono::system_clock::time_point now);

// A provider's refusal: "what (status): body".
Error HttpStatusError(const std::string& what, int status, const std::string& body);

}  // namespace hollvane::adapters
