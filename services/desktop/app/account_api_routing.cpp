/*
 * Picks out one exact pair of method and URL, gathers its body in memory and hands it to the
 * account send use case, whose answer is copied into an ordinary HTTP response.
 */
#include "services/desktop/app/account_api_routing.h"

#include <array>

#include "core/data/consts/errors.h"

namespace hollvane::app {
namespace {

// Reads a streamed request body whole.
Result<std::string> ReadRoutedBody(const adapters::HttpRequest& request) {
  if (!request.BodySource) return request.Body.value_or("");
  std::string body;
  std::array<char, 16 * 1024> buf{};
  for (;;) {
    Result<size_t> n = request.BodySource(buf);
    if (!n.ok()) return errors::Wrap(n.error(), "read token request body");
    // A read of zero bytes marks the end. A 40000-byte body read in full buffers arrives as 16384,
    // 16384 and 7232 bytes, then the empty read.
    if (*n == 0) return body;
    body.append(buf.data(), *n);
  }
}

}  // namespace

Result<adapters::HttpResponse> AccountAPIRoutingClient::Do(const Context& ctx, const adapters::HttpRequest& request) {
  if (request.Method != "POST" || request.URL != api_url_) return base_->Do(ctx, request);
  Result<std::string> body = ReadRoutedBody(request);
  if (!body.ok()) return body.error();
  std::shared_ptr<usecases::IAccountRequestSendUseCase> send = send_ ? send_() : nullptr;
  // An unset send function and one that returns null both end here, after a streamed body has
  // already been consumed.
  if (send == nullptr) return consts::ErrSignInRequired;
  Result<usecases::AccountResponse> answer =
      send->Execute(ctx, adapters::ClientRequest{request.Method, api_path_, request.Header, std::move(*body)});
  if (!answer.ok()) return answer.error();
  adapters::HttpResponse out;
  out.Status = answer->Status;
  out.Header = answer->Header;
  out.Body = std::move(answer->Body);
  return out;
}

}  // namespace hollvane::app
