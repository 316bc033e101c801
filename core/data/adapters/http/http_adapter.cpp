/*
 * Chooses a client for each call and forwards the request: TransferClient falls back to Client,
 * and Client to DefaultHttpClient, so even an adapter built without clients works.
 */
#include "core/data/adapters/http/http_adapter.h"

#include "core/data/adapters/http/curl_http_client.h"

namespace hollvane::adapters {

Result<HttpResponse> HTTPAdapter::Do(const Context& ctx, const HttpRequest& request) const {
  return Client()->Do(ctx, request);
}

Result<HttpResponse> HTTPAdapter::Transfer(const Context& ctx, const HttpRequest& request) const {
  return TransferClient()->Do(ctx, request);
}

std::shared_ptr<IHttpClient> HTTPAdapter::Client() const { return client_ ? client_ : DefaultHttpClient(); }

std::shared_ptr<IHttpClient> HTTPAdapter::TransferClient() const { return transfer_ ? transfer_ : Client(); }

HTTPAdapter NewHTTPAdapter(std::shared_ptr<IHttpClient> client, std::shared_ptr<IHttpClient> transfer) {
  // A null `transfer` is passed on as it is, so TransferClient resolves to `client` and no second
  // client is created.
  if (client) return HTTPAdapter(std::move(client), std::move(transfer));
  if (!transfer) transfer = NewCurlHttpClient(http_settings::StorageTransfer());
  return HTTPAdapter(NewCurlHttpClient(http_settings::Storage()), std::move(transfer));
}

}  // namespace hollvane::adapters
