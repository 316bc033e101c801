/*
 * Runs the account backend adapter against an in-process fake HTTP server and checks both what
 * goes over the wire and what the caller gets back. A test scripts replies per method and path,
 * sends through an adapter built by the fixture, then compares the result with the requests the
 * server recorded. The breaker tests add a manually advanced clock, so open periods pass without
 * waiting. The cancellation tests use helper threads that wait until a request has arrived before
 * cancelling, because the request count is their only sign of progress.
 */
#include "core/data/adapters/account/backend_adapter.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "hollvane/build_config.h"
#include "testing/fake_http_server.h"
#include "testing/manual_clock.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;
using testing::CannedReply;
using testing::FakeHttpServer;

using testing::ManualClock;

// Passed to the adapters built here and compared with both the formatter's output and the header
// the server receives, so a change of format must be made here too.
constexpr const char* kBackendHeader = "desktop/1.4.2 (build 236; linux/amd64)";

// The body is nullopt, meaning none at all, which differs from the present but empty string that
// the POST test sends.
ClientRequest BackendGet(std::string path) { return ClientRequest{"GET", std::move(path), {}, std::nullopt}; }

// The extra text is spliced in just before the closing brace, so it must be empty or start with a
// comma: passing ,"min":"2.0.0" gives {"type":"<uri>","min":"2.0.0"}.
std::string BackendProblem(std::string_view slug, std::string_view extra = "") {
  return R"({"type":")" + ProblemTypeURI(slug) + "\"" + std::string(extra) + "}";
}

class BackendAdapterTest : public ::testing::Test {
 protected:
  std::shared_ptr<IBackendAdapter> Adapter(BackendAdapterOptions opts = {}) {
    return NewBackendAdapterWithOptions(server_.URL(""), kBackendHeader, std::move(opts));
  }
  // Each call creates a new breaker with default settings, so a test must keep the returned
  // adapter for failures to add up. The breaker reads the fixture's clock, which lets
  // clock_->Advance end its open period.
  std::shared_ptr<IBackendAdapter> WithBreaker() {
    BackendAdapterOptions opts;
    opts.Breaker = std::make_shared<CircuitBreakerAdapter>(CircuitBreakerConfig{}, clock_);
    return Adapter(std::move(opts));
  }

  // GoogleTest builds a new fixture for each test, so request counts and indexes into Requests()
  // start from zero every time.
  FakeHttpServer server_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST(BackendAdapterHeader, ClientHeaderFormat) {
  EXPECT_EQ(ClientHeaderValue("1.4.2", "236"), kBackendHeader);
}

// Only one slash is removed: a base ending in "//" keeps one, which joins with "/client-policy" to
// give "//client-policy". Both paths are scripted with 404, so all three rounds fail alike and
// only the recorded paths tell them apart.
TEST_F(BackendAdapterTest, BaseURLLosesOneTrailingSlash) {
  server_.Reply("GET", "/client-policy", CannedReply(404));
  server_.Reply("GET", "//client-policy", CannedReply(404));
  for (std::string base : {server_.URL(""), server_.URL("/"), server_.URL("//")}) {
    auto adapter = NewBackendAdapterWithOptions(base, kBackendHeader, {});
    auto policy = adapter->Policy(Context());
    ASSERT_FALSE(policy.ok());
    EXPECT_EQ(policy.error().Message(), "client policy: HTTP 404");
  }
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/client-policy");
  EXPECT_EQ(requests[1].path, "/client-policy");
  EXPECT_EQ(requests[2].path, "//client-policy");
}

TEST_F(BackendAdapterTest, PolicyIsReadFromA200) {
  server_.Reply("GET", "/client-policy", CannedReply(200, R"({"schema":1,"revision":3,"min":"1.2.0","planned":[]})"));
  auto policy = Adapter()->Policy(Context());
  ASSERT_TRUE(policy.ok()) << policy.error().Message();
  EXPECT_EQ(policy->Revision, 3);
  EXPECT_EQ(policy->Min.String(), "1.2.0");
  EXPECT_EQ(server_.Requests()[0].method, "GET");
  EXPECT_EQ(server_.Requests()[0].body, "");
}

// The limit is inclusive. A body of exactly 4194304 bytes comes back whole, while one byte more
// turns even a 200 into an error that names the method, path and limit instead of a truncated
// body.
TEST_F(BackendAdapterTest, AnswersUpToTheCapAreReturnedLongerOnesFail) {
  server_.Reply("GET", "/exact", CannedReply(200, std::string(kMaxAccountAnswer, 'a')));
  server_.Reply("GET", "/client-policy", CannedReply(200, std::string(kMaxAccountAnswer + 1, 'a')));
  auto exact = Adapter()->Send(Context(), BackendGet("/exact"));
  ASSERT_TRUE(exact.ok()) << exact.error().Message();
  EXPECT_EQ(exact->Body.size(), static_cast<size_t>(kMaxAccountAnswer));
  auto over = Adapter()->Policy(Context());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "GET /client-policy: response over 4194304 bytes");
}

// The 302 reaches the caller with its Location intact; a count of one proves that no second
// request went to the target.
TEST_F(BackendAdapterTest, RedirectsAreReturnedNotFollowed) {
  server_.Reply("GET", "/moved", CannedReply(302).Header("Location", server_.URL("/elsewhere")));
  auto res = Adapter()->Send(Context(), BackendGet("/moved"));
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->Status, 302);
  EXPECT_EQ(res->Header.Get("Location"), server_.URL("/elsewhere"));
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(BackendAdapterTest, TheClientHeaderReplacesTheCallersAndNothingElseIsAdded) {
  server_.Reply("POST", "/x", CannedReply(204));
  // The body is present but empty, which is why a Content-Length of "0" is expected below.
  ClientRequest req{"POST", "/x", {}, std::string()};
  req.Header.Add("Hollvane-Client", "forged");
  req.Header.Add("X-Two", "a");
  req.Header.Add("X-Two", "b");
  auto res = Adapter()->Send(Context(), req);
  ASSERT_TRUE(res.ok()) << res.error().Message();
  auto recorded = server_.Requests()[0];
  // Checking the count as well as the value rules out sending the forged header beside the real
  // one. X-Two must keep both of its values, so replacement applies to the client header and not
  // to repeated headers in general.
  EXPECT_EQ(recorded.headers.count("Hollvane-Client"), 1u);
  EXPECT_EQ(recorded.Header("Hollvane-Client"), kBackendHeader);
  EXPECT_EQ(recorded.headers.count("X-Two"), 2u);
  EXPECT_EQ(recorded.Header("Authorization"), "");
  EXPECT_EQ(recorded.Header("Content-Length"), "0");
}

// An answer becomes a typed error only when status, media type and body all fit. The near misses,
// such as a two-part min, revision 0, status 409 or plain JSON, must come back as ordinary
// responses with their status unchanged, so the caller can still handle them.
TEST_F(BackendAdapterTest, OutdatedAndRequiredClientsAreRefused) {
  struct Case {
    const char* name;
    int status;
    std::string content_type;
    std::string body;
    std::string want_min;  // "" when the answer passes
    bool required = false;
  };
  const std::string pj = "application/problem+json";
  std::vector<Case> cases = {
      {"outdated", 400, pj + "; charset=utf-8", BackendProblem("client-outdated", R"(,"min":"2.0.0","policy_revision":7)"),
       "2.0.0"},
      {"upper-case media type", 400, "Application/Problem+JSON", BackendProblem("client-outdated",
                                                                          R"(,"min":"2.0.0","policy_revision":7)"),
       "2.0.0"},
      {"short min", 400, pj, BackendProblem("client-outdated", R"(,"min":"2.0","policy_revision":7)"), ""},
      {"revision 0", 400, pj, BackendProblem("client-outdated", R"(,"min":"2.0.0","policy_revision":0)"), ""},
      {"status 409", 409, pj, BackendProblem("client-outdated", R"(,"min":"2.0.0","policy_revision":7)"), ""},
      {"status 401", 401, pj, BackendProblem("client-outdated", R"(,"min":"2.0.0","policy_revision":7)"), ""},
      {"plain json", 400, "application/json", BackendProblem("client-outdated", R"(,"min":"2.0.0","policy_revision":7)"),
       ""},
      {"not json", 400, pj, "{", ""},
      {"required", 400, pj, BackendProblem("client-required"), "", true},
      {"other type", 400, pj, BackendProblem("handle-taken"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round scripts the same path again, so the checks depend on the newest reply being the
    // one served.
    server_.Reply("GET", "/v", CannedReply(c.status, c.body).ContentType(c.content_type));
    auto res = Adapter()->Send(Context(), BackendGet("/v"));
    // Tested first because a required case also has an empty want_min and would otherwise be
    // checked as an answer that passes.
    if (c.required) {
      ASSERT_FALSE(res.ok());
      EXPECT_TRUE(errors::Is(res.error(), consts::ErrClientRequired));
      EXPECT_EQ(res.error().Message(), "client required");
    } else if (!c.want_min.empty()) {
      ASSERT_FALSE(res.ok());
      auto* outdated = errors::As<consts::ClientOutdatedError>(res.error());
      ASSERT_NE(outdated, nullptr) << res.error().Message();
      EXPECT_EQ(outdated->Min, c.want_min);
      EXPECT_EQ(outdated->PolicyRevision, 7);
      EXPECT_EQ(res.error().Message(), "client outdated: min 2.0.0, policy revision 7");
    } else {
      ASSERT_TRUE(res.ok()) << res.error().Message();
      EXPECT_EQ(res->Status, c.status);
    }
  }
}

// Anything that is not a JSON object with a string "type" under the problem media type yields an
// empty string rather than a failure. The media type is compared without regard to case or
// parameters.
TEST(BackendProblemType, ReadsOnlyProblemDocuments) {
  struct Case {
    const char* content_type;
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {"application/problem+json", R"({"type":"https://x/problems/a"})", "https://x/problems/a"},
      {"application/problem+json; charset=utf-8", R"({"type":"t","title":"T"})", "t"},
      {"APPLICATION/PROBLEM+JSON", R"({"type":"t"})", "t"},
      {"application/json", R"({"type":"t"})", ""},
      {"application/problem+json", R"({"title":"no type"})", ""},
      {"application/problem+json", R"({"type":5})", ""},
      {"application/problem+json", R"(["t"])", ""},
      {"application/problem+json", "not json", ""},
      {"", R"({"type":"t"})", ""},
      {"application problem+json", R"({"type":"t"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.content_type) + " " + c.body);
    ClientResponse res;
    // A 200 still yields the type, so ProblemType does not depend on an error status.
    res.Status = 200;
    // For the case with an empty content type no header is added, so it covers a missing header
    // rather than a blank one.
    if (*c.content_type) res.Header.Add("Content-Type", c.content_type);
    res.Body = c.body;
    EXPECT_EQ(res.ProblemType(), c.want);
  }
}

// Two retries mean three requests and two waits. When the retries run out, the last 429 is
// returned as a normal response, not as an error.
TEST_F(BackendAdapterTest, RetriesOf429WaitAtLeastRetryAfter) {
  server_.Reply("GET", "/busy", CannedReply(429, "{}").RetryAfter("5"));
  std::vector<std::chrono::nanoseconds> waits;
  BackendAdapterOptions opts;
  opts.Max429Retries = 2;
  opts.RandomRatio = [] { return 0.5; };
  // Stands in for the real sleep: it records the delay and returns an empty Error, which lets the
  // retry go ahead at once. It holds a reference to waits, so the vector must outlive the adapter.
  opts.Sleep = [&](const Context&, std::chrono::nanoseconds d) {
    waits.push_back(d);
    return Error();
  };
  auto res = Adapter(std::move(opts))->Send(Context(), BackendGet("/busy"));
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->Status, 429);
  EXPECT_EQ(server_.RequestCount(), 3u);
  ASSERT_EQ(waits.size(), 2u);
  for (auto w : waits) EXPECT_GE(w, 5s);

  // Without Retry-After the delays double from the base, less the random share.
  server_.Reply("GET", "/busy2", CannedReply(429, "{}"));
  // Both sleep functions append to the same vector; without this the size check below would count
  // the first adapter's two waits as well.
  waits.clear();
  BackendAdapterOptions plain;
  plain.Max429Retries = 2;
  plain.RandomRatio = [] { return 0.5; };
  plain.Sleep = [&](const Context&, std::chrono::nanoseconds d) {
    waits.push_back(d);
    return Error();
  };
  ASSERT_TRUE(Adapter(std::move(plain))->Send(Context(), BackendGet("/busy2")).ok());
  ASSERT_EQ(waits.size(), 2u);
  // The fixed ratio of 0.5 makes the delays exact, and the second, 900ms, is twice the first.
  EXPECT_EQ(waits[0], 450ms);
  EXPECT_EQ(waits[1], 900ms);
}

TEST_F(BackendAdapterTest, NoRetriesByDefault) {
  server_.Reply("GET", "/busy", CannedReply(429, "{}").RetryAfter("1"));
  auto res = NewBackendAdapter(server_.URL(""), kBackendHeader)->Send(Context(), BackendGet("/busy"));
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->Status, 429);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// No Sleep is injected, so the adapter really waits. The 30 second Retry-After keeps that wait
// pending until the cancel arrives, and the error then carries both the cancellation and the 429
// that was being retried.
TEST_F(BackendAdapterTest, ACancelledRetryWaitReturnsTheLastAnswerAndTheContextsError) {
  server_.Reply("GET", "/busy", CannedReply(429, "slow down").RetryAfter("30"));
  BackendAdapterOptions opts;
  opts.Max429Retries = 3;
  auto adapter = Adapter(std::move(opts));
  auto [ctx, cancel] = Context().WithCancel();
  std::thread canceller([&, cancel = cancel] {
    // Cancelling before the 429 was read would interrupt the exchange itself and leave no last
    // answer to return. The pause after the request arrives gives the adapter time to enter its
    // retry wait.
    server_.WaitForRequests(1, 5s);
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto res = adapter->Send(ctx, BackendGet("/busy"));
  // Joined before any ASSERT, since a failing ASSERT returns from the test and destroying a
  // joinable std::thread terminates the process.
  canceller.join();
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(errors::Is(res.error(), context_errors::ErrCanceled));
  auto* interrupted = errors::As<RetryWaitInterruptedError>(res.error());
  ASSERT_NE(interrupted, nullptr);
  EXPECT_EQ(interrupted->Last.Status, 429);
  EXPECT_EQ(interrupted->Last.Body, "slow down");
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(BackendAdapterTest, BreakerOpensAfterFive503sAnd500sCountAsHealthy) {
  auto adapter = WithBreaker();
  server_.Reply("GET", "/down", CannedReply(503, "{}"));
  server_.Reply("GET", "/err", CannedReply(500, "{}"));
  // Four 503, one 500, four 503: never five failures in a row.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(adapter->Send(Context(), BackendGet("/down"))->Status, 503);
  // The 500 resets the run of failures. If it counted as one, the breaker would open here and the
  // next four sends would be refused instead of returning 503.
  EXPECT_EQ(adapter->Send(Context(), BackendGet("/err"))->Status, 500);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(adapter->Send(Context(), BackendGet("/down"))->Status, 503);
  EXPECT_EQ(server_.RequestCount(), 9u);
  EXPECT_EQ(adapter->Send(Context(), BackendGet("/down"))->Status, 503);  // the fifth in a row
  auto refused = adapter->Send(Context(), BackendGet("/down"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(errors::Is(refused.error(), consts::ErrServiceDegraded));
  EXPECT_EQ(refused.error().Message(), "service temporarily degraded");
  // Nine requests plus the fifth 503 make ten; the refused send adds none, so it never reached the
  // server.
  EXPECT_EQ(server_.RequestCount(), 10u);

  // After the open period one probe goes out; while it is held every other
  // request is refused.
  clock_->Advance(5s);
  // Holding back the response header keeps the probe unfinished, and the breaker half-open, while
  // the next request is tried.
  server_.StallBeforeHeader("GET", "/probe");
  auto probe = std::async(std::launch::async, [&] { return adapter->Send(Context(), BackendGet("/probe")); });
  // Ten requests came before, so the eleventh is the probe. Without this wait the next send could
  // overtake it and become the probe itself.
  ASSERT_TRUE(server_.WaitForRequests(11, 5s));
  auto during = adapter->Send(Context(), BackendGet("/err"));
  ASSERT_FALSE(during.ok());
  EXPECT_TRUE(errors::Is(during.error(), consts::ErrServiceDegraded));
  // The probe is recorded before its handler starts to wait; a release in
  // between would be missed.
  std::this_thread::sleep_for(100ms);
  server_.ReleaseStalls();
  ASSERT_TRUE(probe.get().ok());
  EXPECT_EQ(adapter->Send(Context(), BackendGet("/err"))->Status, 500);  // closed again
}

TEST_F(BackendAdapterTest, TransportFailuresOpenTheBreaker) {
  // A port that nothing listens on: every exchange fails to connect.
  int dead_port = 0;
  {
    // The server is destroyed at the end of this block, which gives up its port; only the number
    // is kept.
    FakeHttpServer gone;
    dead_port = gone.port();
  }
  BackendAdapterOptions opts;
  opts.Breaker = std::make_shared<CircuitBreakerAdapter>(CircuitBreakerConfig{}, clock_);
  auto adapter = NewBackendAdapterWithOptions("http://127.0.0.1:" + std::to_string(dead_port), kBackendHeader,
                                              std::move(opts));
  for (int i = 0; i < 5; ++i) {
    auto res = adapter->Send(Context(), BackendGet("/x"));
    ASSERT_FALSE(res.ok());
    // The first five errors must be the connection failures themselves. The sixth send is the
    // first one the breaker refuses, which shows that failures without any HTTP status count too.
    EXPECT_FALSE(errors::Is(res.error(), consts::ErrServiceDegraded));
  }
  EXPECT_TRUE(errors::Is(adapter->Send(Context(), BackendGet("/x")).error(), consts::ErrServiceDegraded));
}

TEST_F(BackendAdapterTest, CancelledRequestsAndOversizedAnswersTellTheBreakerNothing) {
  auto adapter = WithBreaker();
  server_.StallBeforeHeader("GET", "/stall");
  server_.Reply("GET", "/huge", CannedReply(200, std::string(kMaxAccountAnswer + 1, 'x')));
  // Six rounds, one more than the five failures that open the breaker, so counting cancellations
  // as failures would show up as a refusal.
  for (int i = 0; i < 6; ++i) {
    auto [ctx, cancel] = Context().WithCancel();
    std::thread canceller([&, cancel = cancel, i] {
      // The awaited count is a running total: round 0 waits for request 1 and round 5 for request
      // 6. Cancelling only then makes sure that the exchange had begun.
      server_.WaitForRequests(static_cast<size_t>(i + 1), 5s);
      cancel();
    });
    auto res = adapter->Send(ctx, BackendGet("/stall"));
    canceller.join();
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(errors::Is(res.error(), context_errors::ErrCanceled));
  }
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(adapter->Send(Context(), BackendGet("/huge")).ok());
  server_.ReleaseStalls();
  server_.Reply("GET", "/ok", CannedReply(200, "{}"));
  // A refusal would carry no response, so this 200 shows that the breaker is still closed after
  // six cancellations and six oversized answers.
  EXPECT_EQ(adapter->Send(Context(), BackendGet("/ok"))->Status, 200);

  // A half-open probe that the caller cancels frees the probe slot.
  server_.Reply("GET", "/down", CannedReply(503, "{}"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(adapter->Send(Context(), BackendGet("/down"))->Status, 503);
  clock_->Advance(5s);
  // Taken after the five 503s so that the canceller waits for the probe itself and not for an
  // earlier request.
  const size_t before = server_.RequestCount();
  auto [ctx, cancel] = Context().WithCancel();
  std::thread canceller([&, cancel = cancel] {
    server_.WaitForRequests(before + 1, 5s);
    cancel();
  });
  EXPECT_FALSE(adapter->Send(ctx, BackendGet("/stall")).ok());
  canceller.join();
  server_.ReleaseStalls();
  // If the cancelled probe still held the slot, this send would be refused as degraded. Instead it
  // goes out and gets its 200.
  EXPECT_EQ(adapter->Send(Context(), BackendGet("/ok"))->Status, 200);
}

}  // namespace
}  // namespace hollvane::adapters
