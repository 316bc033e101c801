// IHttpClient over libcurl.
//
// Each exchange runs on the calling thread in a libcurl multi handle taken
// from the client's small pool; the pool's handles keep the connection cache,
// so connections are reused by later exchanges of the same client. The
// caller's cancellation wakes a waiting exchange at once; deadlines and the
// client's time limits are checked as they fall due.
//
// Thread safety: Do and Stream may be called from any number of threads at
// once. The client must outlive its calls.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/data/adapters/http/http_client.h"

namespace hollvane::adapters {

class CurlHttpClient final : public IHttpClient {
 public:
  explicit CurlHttpClient(HttpClientSettings settings);
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) override;
  Result<HttpResponse> Stream(const Context& ctx, const HttpRequest& request, const HttpResponseSink& sink) override;

  const HttpClientSettings& Settings() const { return settings_; }

 private:
  struct Pooled;
  std::unique_ptr<Pooled> Take();
  void Give(std::unique_ptr<Pooled> handle);
  Result<HttpResponse> Exchange(const Context& ctx, const HttpRequest& request, const HttpResponseSink* sink);

  const HttpClientSettings settings_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Pooled>> idle_;  // guarded by mu_
};

std::shared_ptr<IHttpClient> NewCurlHttpClient(HttpClientSettings settings);

// The process-wide client with the platform's default settings
// (http_settings::Default: no overall time limit).
std::shared_ptr<IHttpClient> DefaultHttpClient();

}  // namespace hollvane::adapters
