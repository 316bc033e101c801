// AccountAPIRoutingClient: the HTTP client of the Dropbox OAuth connection.
// A POST to exactly `api_url` (the account service's Dropbox token address)
// is sent as an authenticated account request to `api_path`, through the
// signed-in account's bearer path; its status, header and body come back as
// the HTTP response. Every other request goes to `base` unchanged.
//
// Thread safety: immutable after construction; any thread. The send use case
// is asked for at the first rerouted request, never while a container slot
// is being built.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/http/http_client.h"
#include "core/usecases/account/account_request_send_use_case.h"

namespace hollvane::app {

class AccountAPIRoutingClient final : public adapters::IHttpClient {
 public:
  using SendFunc = std::function<std::shared_ptr<usecases::IAccountRequestSendUseCase>()>;

  AccountAPIRoutingClient(std::shared_ptr<adapters::IHttpClient> base, SendFunc send, std::string api_url,
                          std::string api_path)
      : base_(std::move(base)), send_(std::move(send)), api_url_(std::move(api_url)), api_path_(std::move(api_path)) {}

  Result<adapters::HttpResponse> Do(const Context& ctx, const adapters::HttpRequest& request) override;
  // Streams go to `base`: the token exchange is never streamed.
  Result<adapters::HttpResponse> Stream(const Context& ctx, const adapters::HttpRequest& request,
                                        const adapters::HttpResponseSink& sink) override {
    return base_->Stream(ctx, request, sink);
  }

 private:
  const std::shared_ptr<adapters::IHttpClient> base_;
  const SendFunc send_;
  const std::string api_url_;
  const std::string api_path_;
};

}  // namespace hollvane::app
