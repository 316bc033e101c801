// The holder of a shared HTTP client, as handed to the storage providers and
// their OAuth token requests. It adds no header, no retry and no circuit
// breaker: Do returns the client's response or error unchanged.
//
// Thread safety: an HTTPAdapter is immutable after construction; Do may be
// called from any thread.
#pragma once

#include <memory>

#include "core/data/adapters/http_client.h"

namespace hollvane::adapters {

class HTTPAdapter {
 public:
  // No client: Do and Client use the platform's default client.
  HTTPAdapter() = default;
  explicit HTTPAdapter(std::shared_ptr<IHttpClient> client) : client_(std::move(client)) {}

  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) const;
  // The held client, or the platform's default client.
  std::shared_ptr<IHttpClient> Client() const;

 private:
  std::shared_ptr<IHttpClient> client_;
};

// Holds `client` unchanged when one is given; otherwise a new client with 60 s
// to the response header and 120 s for the whole exchange, body included
// (http_settings::Storage).
HTTPAdapter NewHTTPAdapter(std::shared_ptr<IHttpClient> client = nullptr);

}  // namespace hollvane::adapters
