/*
 * Checks which client an HTTPAdapter ends up with in each way of building it, and that results
 * pass through it untouched. Limits are read from the concrete client's settings, so no test waits
 * for a timeout; only the default-client test sends a real request, to a loopback server. The last
 * test pins the limits of the http_settings presets.
 */
#include "core/data/adapters/http/http_adapter.h"

#include <gtest/gtest.h>

#include "core/data/adapters/http/curl_http_client.h"
#include "testing/fake_http_server.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;

// Answers every request with the same canned error, to see Do pass it on.
class FailingClient final : public IHttpClient {
 public:
  explicit FailingClient(Error err) : err_(std::move(err)) {}
  Result<HttpResponse> Do(const Context&, const HttpRequest&) override { return err_; }
  Result<HttpResponse> Stream(const Context&, const HttpRequest&, const HttpResponseSink&) override { return err_; }

 private:
  Error err_;
};

TEST(HTTPAdapterTest, OwnClientsHaveTheStorageLimitsAndContentsNoOverallLimit) {
  HTTPAdapter adapter = NewHTTPAdapter();
  // The limits are visible only on CurlHttpClient, not on the interface, so the shared pointer is
  // cast first; a null result would mean another implementation was built.
  auto client = std::dynamic_pointer_cast<CurlHttpClient>(adapter.Client());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Settings().ResponseHeaderTimeout, 60s);
  EXPECT_EQ(client->Settings().TotalTimeout, 120s);
  EXPECT_NE(adapter.Client(), DefaultHttpClient());
  auto transfer = std::dynamic_pointer_cast<CurlHttpClient>(adapter.TransferClient());
  ASSERT_NE(transfer, nullptr);
  // Limits belong to a client, not to a request, so small calls and contents need two separate
  // clients.
  EXPECT_NE(transfer, client);
  EXPECT_EQ(transfer->Settings().ResponseHeaderTimeout, 60s);
  EXPECT_EQ(transfer->Settings().IdleTimeout, 60s);
  // 0ms means no overall limit: a long upload may take as long as it needs, provided data does not
  // pause for 60 s.
  EXPECT_EQ(transfer->Settings().TotalTimeout, 0ms);
}

TEST(HTTPAdapterTest, AGivenClientIsHeldAndItsErrorsPassUnchanged) {
  const Error refused = errors::New("refused");
  auto given = std::make_shared<FailingClient>(refused);
  HTTPAdapter adapter = NewHTTPAdapter(given);
  EXPECT_EQ(adapter.Client(), given);
  // No transfer client was given, so contents go through the same client.
  EXPECT_EQ(adapter.TransferClient(), given);
  HttpRequest req;
  req.URL = "https://storage.example.invalid/x";
  Result<HttpResponse> r = adapter.Do(Context::Background(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), refused);
  r = adapter.Transfer(Context::Background(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), refused);
}

TEST(HTTPAdapterTest, WithoutAClientTheDefaultClientWithoutOverallLimitServes) {
  testing::FakeHttpServer server;
  server.Reply("GET", "/x", testing::CannedReply(200, "ok"));
  HTTPAdapter adapter;
  // Also shows that DefaultHttpClient returns the same instance on each call.
  EXPECT_EQ(adapter.Client(), DefaultHttpClient());
  auto client = std::dynamic_pointer_cast<CurlHttpClient>(DefaultHttpClient());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Settings().TotalTimeout, 0ms);
  EXPECT_EQ(client->Settings().ResponseHeaderTimeout, 0ms);
  HttpRequest req;
  req.URL = server.URL("/x");
  Result<HttpResponse> r = adapter.Do(Context::Background(), req);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Body, "ok");
}

TEST(HttpSettingsTest, EachEndpointHasItsLimits) {
  struct Case {
    const char* name;
    HttpClientSettings s;
    // Zero means that the limit is off. The rows below fill these four by position, all of one
    // type, so a swapped pair would still compile.
    std::chrono::milliseconds connect, header, total, idle;
  };
  const std::vector<Case> cases = {
      {"account service", http_settings::AccountService(), 10s, 0s, 30s, 0s},
      {"storage", http_settings::Storage(), 30s, 60s, 120s, 0s},
      {"storage contents", http_settings::StorageTransfer(), 30s, 60s, 0s, 60s},
      {"release manifest", http_settings::ReleaseManifest(), 30s, 0s, 30s, 0s},
      {"update download", http_settings::UpdateDownload(), 30s, 30s, 0s, 60s},
      {"diagnostics", http_settings::Diagnostics(), 30s, 0s, 10s, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s.ConnectTimeout, c.connect);
    EXPECT_EQ(c.s.ResponseHeaderTimeout, c.header);
    EXPECT_EQ(c.s.TotalTimeout, c.total);
    EXPECT_EQ(c.s.IdleTimeout, c.idle);
  }
  // 4 MiB, or 4194304 bytes.
  EXPECT_EQ(http_settings::AccountService().MaxResponseBytes, 4 * 1024 * 1024);
}

}  // namespace
}  // namespace hollvane::adapters
