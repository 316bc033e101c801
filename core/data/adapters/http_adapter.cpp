/*
 * Forwards each exchange to the held client, choosing the default one at call time when none is
 * held.
 */
#include "core/data/adapters/http_adapter.h"

#include "core/data/adapters/curl_http_client.h"

namespace hollvane::adapters {

Result<HttpResponse> HTTPAdapter::Do(const Context& ctx, const HttpRequest& request) const {
  return Client()->Do(ctx, request);
}

std::shared_ptr<IHttpClient> HTTPAdapter::Client() const { return client_ ? client_ : DefaultHttpClient(); }

HTTPAdapter NewHTTPAdapter(std::shared_ptr<IHttpClient> client) {
  if (client) return HTTPAdapter(std::move(client));
  // A null argument gets Storage's limits here, not the default client's.
  return HTTPAdapter(NewCurlHttpClient(http_settings::Storage()));
}

}  // namespace hollvane::adapters
