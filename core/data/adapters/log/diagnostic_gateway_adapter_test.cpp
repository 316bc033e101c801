// The diagnostics gateway posting to a fake diagnostics endpoint over
// 127.0.0.1.
#include "core/data/adapters/log/diagnostic_gateway_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/data/adapters/http/curl_http_client.h"
#include "testing/fake_http_server.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;

// The frames are three distinct ones, A, B, C from the innermost outwards, so that a test can tell
// their order. Build and commit are empty on purpose of the checks that empty metadata is still
// sent.
models::DiagnosticEvent DgEvent(const std::string& level = "error") {
  models::DiagnosticEvent e;
  e.UUID = "6f1c8a3e-2b4d-4c5e-9f60-718293a4b5c6";
  e.DistinctID = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
  e.Timestamp = FromUnixSeconds(1760000000) + std::chrono::nanoseconds(120000000);
  e.Metadata = {"desktop", "production", "desktop", "1.2.3", "", "", "linux", "amd64"};
  e.Code.value = "database.close_failed";
  e.Level = level;
  e.Frames = {{"core/a.cpp", "hollvane/A", 1}, {"core/b.cpp", "hollvane/B", 2}, {"core/c.cpp", "hollvane/C", 3}};
  return e;
}

// Uses the real curl client against the fake server. The factory ends with this function; the
// session lives on because it holds its own endpoint string and shares ownership of the client.
std::shared_ptr<IDiagnosticSessionAdapter> DgSession(const testing::FakeHttpServer& server,
                                                     const std::string& info = "") {
  GatewayDiagnosticSenderFactoryAdapter factory(server.URL("/diagnostics"),
                                                NewCurlHttpClient(http_settings::Diagnostics()), info);
  return *factory.Create();
}

TEST(DiagnosticGatewayTest, PostsTheEventInTheWireFormat) {
  testing::FakeHttpServer server;
  server.Reply("POST", "/diagnostics", testing::CannedReply(202));
  auto session = DgSession(server);
  // -1 means the callback never ran, which keeps that case apart from false (0) and true (1).
  std::atomic<int> delivered{-1};
  ASSERT_FALSE(session->Send(DgEvent(), [&](bool ok) { delivered = ok; }));
  // Close drains the queue and joins the worker, so the callback has run and the request has been
  // answered before the checks below; no sleep is needed.
  session->Close();
  EXPECT_EQ(delivered.load(), 1);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Hollvane-Client"), "");
  auto body = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(body["event"], "$exception");
  // 1760000000 s is 08:53:20 UTC on that day, and the added 120000000 ns shrink to ".12" once
  // trailing zeros are cut.
  EXPECT_EQ(body["timestamp"], "2025-10-09T08:53:20.12Z");
  const auto& p = body["properties"];
  EXPECT_EQ(p["distinct_id"], "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3");
  EXPECT_EQ(p["build"], "");
  EXPECT_EQ(p["commit"], "");
  EXPECT_EQ(p["release"], "1.2.3");
  EXPECT_EQ(p["diagnostic_code"], "database.close_failed");
  EXPECT_EQ(p["operation"], "database.close_failed");
  EXPECT_EQ(p["$exception_level"], "error");
  EXPECT_EQ(p["$process_person_profile"], false);
  EXPECT_EQ(p["$geoip_disable"], true);
  EXPECT_FALSE(p.contains("method") || p.contains("route") || p.contains("status"));
  const auto& ex = p["$exception_list"][0];
  EXPECT_EQ(ex["type"], "database.close_failed");
  EXPECT_EQ(ex["mechanism"]["handled"], true);
  EXPECT_EQ(ex["stacktrace"]["type"], "raw");
  const auto& frames = ex["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 3u);
  // The event lists A first, the body lists it last: frames are sent outermost first.
  EXPECT_EQ(frames[0]["function"], "hollvane/C");
  EXPECT_EQ(frames[2]["function"], "hollvane/A");
  EXPECT_EQ(frames[2]["lineno"], 1);
  EXPECT_EQ(frames[0]["in_app"], true);
  EXPECT_EQ(frames[0]["platform"], frames[2]["platform"]);
}

TEST(DiagnosticGatewayTest, FatalIsUnhandledAndRequestDetailsAreSent) {
  models::DiagnosticEvent e = DgEvent("fatal");
  e.HTTP = models::DiagnosticHTTP{"POST", "/health", 503};
  // Without frames the "frames" member must still be there, as an empty array.
  e.Frames.clear();
  auto body = nlohmann::json::parse(DiagnosticPostBody(e));
  EXPECT_EQ(body["properties"]["$exception_list"][0]["mechanism"]["handled"], false);
  EXPECT_TRUE(body["properties"]["$exception_list"][0]["stacktrace"]["frames"].empty());
  EXPECT_EQ(body["properties"]["method"], "POST");
  EXPECT_EQ(body["properties"]["route"], "/health");
  EXPECT_EQ(body["properties"]["status"], 503);
  EXPECT_EQ(nlohmann::json::parse(DiagnosticPostBody(DgEvent("warning")))["properties"]["$exception_list"][0]
                ["mechanism"]["handled"],
            true);
}

TEST(DiagnosticGatewayTest, Only200And202CountAsDelivered) {
  // 201 and 204 are successes in HTTP but count as not delivered here, like the two server errors.
  for (int status : {200, 201, 202, 204, 500, 503}) {
    SCOPED_TRACE(status);
    testing::FakeHttpServer server;
    server.Reply("POST", "/diagnostics", testing::CannedReply(status));
    auto session = DgSession(server, "desktop/1.2.3");
    std::atomic<int> delivered{-1};
    ASSERT_FALSE(session->Send(DgEvent(), [&](bool ok) { delivered = ok; }));
    session->Close();
    EXPECT_EQ(delivered.load(), status == 200 || status == 202 ? 1 : 0);
    EXPECT_EQ(server.Requests().at(0).Header("Hollvane-Client"), "desktop/1.2.3");
  }
}

TEST(DiagnosticGatewayTest, ClosedSessionsRefuseAndAbortReportsTheQueueUndelivered) {
  testing::FakeHttpServer server;
  // The stalled reply holds the first post in flight, so the later events stay in the queue until
  // Abort.
  server.StallBeforeHeader("POST", "/diagnostics");
  auto session = DgSession(server);
  std::atomic<int> undelivered{0}, delivered{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_FALSE(session->Send(DgEvent(), [&](bool ok) { ++(ok ? delivered : undelivered); }));
  }
  // Makes sure the first event has left the queue and reached the server; Abort then meets one
  // post in flight and five queued events, which gives the six undelivered reports.
  ASSERT_TRUE(server.WaitForRequests(1, 5s));
  session->Abort();  // the post in flight is cancelled, the five queued are reported
  EXPECT_EQ(undelivered.load(), 6);
  EXPECT_EQ(delivered.load(), 0);
  bool called = false;
  // A refusal by a closed session is told only through the returned error, unlike a full queue,
  // which also calls the callback.
  EXPECT_EQ(session->Send(DgEvent(), [&](bool) { called = true; }).Message(), "gateway diagnostic session closed");
  EXPECT_FALSE(called);
  session->Close();  // returns at once after Abort
  server.ReleaseStalls();
}

TEST(DiagnosticGatewayTest, AFullQueueIsReportedBothWays) {
  testing::FakeHttpServer server;
  server.StallBeforeHeader("POST", "/diagnostics");
  auto session = DgSession(server);
  // An empty callback is allowed; the session tests each one before calling it.
  ASSERT_FALSE(session->Send(DgEvent(), nullptr));
  ASSERT_TRUE(server.WaitForRequests(1, 5s));
  // The stalled event no longer takes a place in the queue, so exactly kDiagnosticGatewayQueue
  // more fit and the next one is refused. Without the wait above, the worker might not have taken
  // the first event yet and the last of these could fail.
  for (size_t i = 0; i < kDiagnosticGatewayQueue; ++i) ASSERT_FALSE(session->Send(DgEvent(), nullptr));
  // Starts as true, so that only a callback called with false makes the check pass.
  bool reported = true;
  EXPECT_EQ(session->Send(DgEvent(), [&](bool ok) { reported = ok; }).Message(), "diagnostic queue full");
  EXPECT_FALSE(reported);
  // The queue cannot shrink while the server stalls, so Flush must end by the 50 ms deadline.
  auto [ctx, cancel] = Context().WithTimeout(50ms);
  EXPECT_TRUE(errors::Is(session->Flush(ctx), context_errors::ErrDeadlineExceeded));
  cancel();
  session->Abort();
  // Abort emptied the queue, so Flush succeeds at once even though nothing was delivered.
  EXPECT_FALSE(session->Flush(Context()));
  server.ReleaseStalls();
}

}  // namespace
}  // namespace hollvane::adapters
