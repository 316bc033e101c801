/*
 * Sends provider requests again after broken exchanges, retryable answers and expired tokens, and
 * lets a download go on from the byte it reached. SendWithRetries is the common loop:
 * ProviderRetry sets the pauses and ProviderToken renews the token at most once. OpenWithRetries
 * runs that loop through an Opener and wraps the stream in a ResumingDownload. That object keeps
 * the Opener and calls it again, with its position, when a read breaks.
 */
#include "core/data/adapters/storage/provider_retry.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/data/adapters/storage/storage_http.h"

namespace hollvane::adapters {
namespace {

// One generator serves all threads, and drawing from it changes its state, hence the mutex.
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
    // No value means "do not retry": the service asked for a longer wait than is allowed, and
    // coming back sooner would ignore it.
    if (*asked > LongestAsked) return std::nullopt;
    return *asked;
  }
  // Doubles with each retry up to Cap. The clamp keeps the shift within 0 to 20 whatever number is
  // passed.
  const milliseconds full = std::min(Cap, First * (int64_t{1} << std::clamp(retry, 0, 20)));
  const double j = std::clamp(Jitter ? Jitter() : RandomFraction(), 0.0, 1.0);
  // Half the wait is fixed and half is drawn, so clients that failed together do not all return
  // together. With `full` at 800 ms and `j` at 0.25 it is 400 + 100 = 500 ms.
  return full / 2 + milliseconds(static_cast<int64_t>(static_cast<double>((full - full / 2).count()) * j));
}

// Three outcomes: true after the wait, false at once if the service asked for too long a wait, and
// an error if the wait itself failed.
Result<bool> ProviderRetry::Pause(const Context& ctx, int retry, const HttpHeader& header) const {
  const std::optional<std::chrono::milliseconds> d = Delay(retry, header);
  if (!d) return false;
  HV_RETURN_IF_ERROR(Wait ? Wait(ctx, *d) : ctx.SleepFor(*d));
  return true;
}

bool ProviderToken::Renew(const Context& ctx) {
  if (renewed_ || !oauth_) return false;
  // Set before the request, so a failed renewal uses up the one try as well.
  renewed_ = true;
  Result<std::string> fresh = oauth_->RenewToken(ctx, token_);
  // The same token again would only be refused again, so it counts as not renewed.
  if (!fresh.ok() || fresh->empty() || *fresh == token_) return false;
  token_ = *fresh;
  return true;
}

// An ended context is not a break, even if the transport reports one: sending again would go
// against the caller's wish to stop.
bool BrokenExchange(const Context& ctx, const Error& err) {
  return !ctx.Err() && (errors::As<HttpTransportError>(err) != nullptr || errors::As<HttpTimeoutError>(err) != nullptr);
}

Result<HttpResponse> SendWithRetries(const Context& ctx, const ProviderRetry& retry, const RetryRules& rules,
                                     ProviderToken* token, const std::function<Result<HttpResponse>()>& send,
                                     OnBroken broken) {
  for (int attempt = 1;; ++attempt) {
    Result<HttpResponse> sent = send();
    if (!sent.ok()) {
      if (broken != OnBroken::kSendAgain || attempt >= retry.Attempts || !BrokenExchange(ctx, sent.error()))
        return sent.error();
      // Pause counts retries from 0 and attempts start at 1, hence the minus one. There is no
      // answer here, so an empty header is passed.
      HV_RETURN_IF_ERROR(retry.Pause(ctx, attempt - 1, HttpHeader()).error());
      continue;
    }
    HttpResponse resp = std::move(*sent);
    // Stands before the attempt limit, so even the last attempt can be repeated with a new token.
    // Renew gives true only once, so this cannot loop.
    if (token && rules.Expired && rules.Expired(resp) && token->Renew(ctx)) {
      // The renewed token's request is the same attempt, sent again.
      --attempt;
      continue;
    }
    if (attempt >= retry.Attempts || !rules.Retryable || !rules.Retryable(resp)) return resp;
    HV_ASSIGN_OR_RETURN(bool waited, retry.Pause(ctx, attempt - 1, resp.Header));
    // The wait would be too long, so the caller gets the service's answer itself and not an error
    // of the retry loop.
    if (!waited) return resp;
  }
}

namespace {

// The first byte of a "Content-Range: bytes <first>-<last>/<total>" answer.
std::optional<uint64_t> RangeStart(const HttpHeader& header) {
  const std::string range = header.Get("Content-Range");
  if (!range.starts_with("bytes ")) return std::nullopt;
  const size_t dash = range.find('-', 6);
  const std::string first = range.substr(6, dash == std::string::npos ? std::string::npos : dash - 6);
  // At most 18 digits, so stoull cannot overflow and throw.
  if (first.empty() || first.size() > 18 || !std::all_of(first.begin(), first.end(), ::isdigit)) return std::nullopt;
  return std::stoull(first);
}

// Opens `make`'s download from byte `from` on: a 206 of that range, or a
// 200 of the whole file read up to `from`.
struct Opener {
  // Held by value, because reopening happens during reads, after OpenWithRetries has returned.
  Context ctx;
  ProviderRetry retry;
  RetryRules rules;
  ProviderToken token;
  std::shared_ptr<IHttpClient> client;
  std::function<HttpRequest()> make;

  Result<RetriedDownload> Open(uint64_t from);
};

// A download that, when its exchange breaks, is asked again from the byte
// it reached. Breaks are counted in a row, without a byte between them, so
// that a long download on a poor line goes on as long as it moves.
class ResumingDownload final : public ByteSource {
 public:
  ResumingDownload(Opener opener, std::unique_ptr<ByteSource> stream)
      : opener_(std::move(opener)), stream_(std::move(stream)) {}

  Result<size_t> Read(std::span<uint8_t> out) override {
    for (;;) {
      Result<size_t> got = stream_->Read(out);
      if (got.ok()) {
        // Any byte received clears the count. With Attempts at 3, two breaks in a row are resumed
        // and the third is returned.
        if (*got > 0) breaks_ = 0;
        at_ += *got;
        return got;
      }
      if (++breaks_ >= opener_.retry.Attempts || !BrokenExchange(opener_.ctx, got.error())) return got.error();
      HV_RETURN_IF_ERROR(opener_.retry.Pause(opener_.ctx, breaks_ - 1, HttpHeader()).error());
      // `at_` counts only bytes given to the caller, so the new stream starts exactly where the
      // caller's data ends.
      HV_ASSIGN_OR_RETURN(RetriedDownload again, opener_.Open(at_));
      // Gone or refused since: the stream cannot go on, and says why.
      if (!again.Stream) return HttpStatusError("backup: download failed", again.Head.Status, again.Head.Body);
      stream_ = std::move(again.Stream);
    }
  }

 private:
  Opener opener_;
  std::unique_ptr<ByteSource> stream_;
  uint64_t at_ = 0;  // bytes handed out
  int breaks_ = 0;
};

Result<RetriedDownload> Opener::Open(uint64_t from) {
  RetriedDownload out;
  std::unique_ptr<HttpDownload> stream;
  HV_ASSIGN_OR_RETURN(out.Head, SendWithRetries(
                                    ctx, retry, rules, &token,
                                    [&]() -> Result<HttpResponse> {
                                      HttpRequest req = make();
                                      req.Header.Set("Authorization", token.Bearer());
                                      if (from > 0) req.Header.Set("Range", "bytes=" + std::to_string(from) + "-");
                                      // Drops the stream of the attempt before, so that two
                                      // exchanges are not held open at once.
                                      stream.reset();
                                      HV_ASSIGN_OR_RETURN(stream, HttpDownload::Open(ctx, client, std::move(req)));
                                      HttpResponse head;
                                      head.Status = stream->Status();
                                      head.Header = stream->Header();
                                      // Only a refusal's body is read here. That of a 200 or 206
                                      // stays in the stream for the reader.
                                      if (head.Status != 200 && head.Status != 206) head.Body = stream->ErrorBody();
                                      return head;
                                    },
                                    OnBroken::kSendAgain));
  const bool whole = out.Head.Status == 200;
  // A 206 is accepted only if a range was asked for and the answer starts at that very byte. Any
  // other start would repeat or lose bytes without a sign.
  const bool rest = out.Head.Status == 206 && from > 0 && RangeStart(out.Head.Header) == from;
  if (!whole && !rest) {
    if (out.Head.Status == 206) out.Head.Body = "range not as asked: " + out.Head.Header.Get("Content-Range");
    return out;
  }
  // A service that sent the whole file again: the bytes already handed out
  // are passed over.
  std::vector<uint8_t> skip(64u << 10);
  // With `from` at 100,000 the first read takes up to 65,536 bytes and later ones what is left, so
  // no byte past `from` is consumed. A 206 starts at the right place and skips nothing.
  for (uint64_t left = whole ? from : 0; left > 0;) {
    HV_ASSIGN_OR_RETURN(size_t n, stream->Read(std::span(skip).first(std::min<uint64_t>(left, skip.size()))));
    if (n == 0) return errors::New("backup: download ended before the byte it was resumed from");
    left -= n;
  }
  // A resumed 206 is reported as 200, so callers have one success status to test.
  out.Head.Status = 200;
  out.Stream = std::move(stream);
  return out;
}

}  // namespace

Result<RetriedDownload> OpenWithRetries(const Context& ctx, const ProviderRetry& retry, const RetryRules& rules,
                                        ProviderToken& token, const std::shared_ptr<IHttpClient>& client,
                                        std::function<HttpRequest()> make) {
  Opener opener{ctx, retry, rules, token, client, std::move(make)};
  HV_ASSIGN_OR_RETURN(RetriedDownload out, opener.Open(0));
  // Must come before the next line, which moves `opener` and its token away.
  token = opener.token;  // a renewed token serves the operation's next requests
  // Without a stream the answer was a refusal; it is returned as it is, with its status and body
  // in Head.
  if (out.Stream) out.Stream = std::make_unique<ResumingDownload>(std::move(opener), std::move(out.Stream));
  return out;
}

}  // namespace hollvane::adapters
