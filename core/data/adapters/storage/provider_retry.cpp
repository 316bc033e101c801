#include "core/data/adapters/storage/provider_retry.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "core/data/adapters/storage/storage_http.h"

namespace hollvane::adapters {
namespace {

double RandomFraction() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard l(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

std::optional<std::chrono::milliseconds> ProviderRetry::Delay(int retry, const HttpHeader& header) const {
  using std::chrono::milliseconds;
  if (std::optional<milliseconds> asked = RetryAfterValue(header, std::chrono::system_clock::now())) {
    if (*asked > LongestAsked) return std::nullopt;
    return *asked;
  }
  const milliseconds full = std::min(Cap, First * (int64_t{1} << std::clamp(retry, 0, 20)));
  const double j = std::clamp(Jitter ? Jitter() : RandomFraction(), 0.0, 1.0);
  return full / 2 + milliseconds(static_cast<int64_t>(static_cast<double>((full - full / 2).count()) * j));
}

Result<bool> ProviderRetry::Pause(const Context& ctx, int retry, const HttpHeader& header) const {
  const std::optional<std::chrono::milliseconds> d = Delay(retry, header);
  if (!d) return false;
  HV_RETURN_IF_ERROR(Wait ? Wait(ctx, *d) : ctx.SleepFor(*d));
  return true;
}

bool ProviderToken::Renew(const Context& ctx) {
  if (renewed_ || !oauth_) return false;
  renewed_ = true;
  Result<std::string> fresh = oauth_->RenewToken(ctx, token_);
  if (!fresh.ok() || fresh->empty() || *fresh == token_) return false;
  token_ = *fresh;
  return true;
}

Result<HttpResponse> SendWithRetries(const Context& ctx, const ProviderRetry& retry, const RetryRules& rules,
                                     ProviderToken* token, const std::function<Result<HttpResponse>()>& send) {
  for (int attempt = 1;; ++attempt) {
    HV_ASSIGN_OR_RETURN(HttpResponse resp, send());
    if (token && rules.Expired && rules.Expired(resp) && token->Renew(ctx)) {
      // The renewed token's request is the same attempt, sent again.
      --attempt;
      continue;
    }
    if (attempt >= retry.Attempts || !rules.Retryable || !rules.Retryable(resp)) return resp;
    HV_ASSIGN_OR_RETURN(bool waited, retry.Pause(ctx, attempt - 1, resp.Header));
    if (!waited) return resp;
  }
}

Result<RetriedDownload> OpenWithRetries(const Context& ctx, const ProviderRetry& retry, const RetryRules& rules,
                                        ProviderToken& token, const std::shared_ptr<IHttpClient>& client,
                                        const std::function<HttpRequest()>& make) {
  RetriedDownload out;
  HV_ASSIGN_OR_RETURN(out.Head, SendWithRetries(ctx, retry, rules, &token, [&]() -> Result<HttpResponse> {
    HttpRequest req = make();
    req.Header.Set("Authorization", token.Bearer());
    out.Stream.reset();
    HV_ASSIGN_OR_RETURN(out.Stream, HttpDownload::Open(ctx, client, std::move(req)));
    HttpResponse head;
    head.Status = out.Stream->Status();
    head.Header = out.Stream->Header();
    if (head.Status != 200) head.Body = out.Stream->ErrorBody();
    return head;
  }));
  if (out.Head.Status != 200) out.Stream.reset();
  return out;
}

}  // namespace hollvane::adapters
