// The holder of the shared HTTP clients, as handed to the storage providers
// and their OAuth token requests: one for small calls (metadata, listings,
// token requests), bounded in all, and one for the bytes of objects and
// manifests, bounded only by how long no byte moves. It adds no header, no
// retry and no circuit breaker: Do and Transfer return the client's
// response or error unchanged.
//
// Thread safety: an HTTPAdapter is immutable after construction; Do and
// Transfer may be called from any thread.
#pragma once

#include <memory>

#include "core/data/adapters/http/http_client.h"

namespace hollvane::adapters {

class HTTPAdapter {
 public:
  // No client: Do and Client use the platform's default client.
  HTTPAdapter() = default;
  // Without `transfer`, `client` carries the contents too.
  explicit HTTPAdapter(std::shared_ptr<IHttpClient> client, std::shared_ptr<IHttpClient> transfer = nullptr)
      : client_(std::move(client)), transfer_(std::move(transfer)) {}

  // A small call.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) const;
  // A request that carries content: an upload, an upload chunk.
  Result<HttpResponse> Transfer(const Context& ctx, const HttpRequest& request) const;
  // The client of small calls, or the platform's default client.
  std::shared_ptr<IHttpClient> Client() const;
  // The client of contents (downloads are streamed from it).
  std::shared_ptr<IHttpClient> TransferClient() const;

 private:
  std::shared_ptr<IHttpClient> client_;
  std::shared_ptr<IHttpClient> transfer_;
};

// Holds `client` (and `transfer`) unchanged when given. Without a client:
// small calls get 60 s to the response header and 120 s for the whole
// exchange (http_settings::Storage), contents 60 s to the response header
// and 60 s without data (http_settings::StorageTransfer).
HTTPAdapter NewHTTPAdapter(std::shared_ptr<IHttpClient> client = nullptr,
                           std::shared_ptr<IHttpClient> transfer = nullptr);

}  // namespace hollvane::adapters
