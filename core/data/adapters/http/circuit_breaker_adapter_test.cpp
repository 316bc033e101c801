/*
 * Exercises the circuit breaker's state changes, the sorting of exchange results into outcomes,
 * and both together with the curl client against a local server. The breaker's state is observed
 * only through Allow() and the admission it returns. A bare Allow() inside an expectation yields a
 * temporary whose destructor records a cancellation, so the look neither adds to the failure count
 * nor clears it, and it gives back a probe slot it has taken. Time is advanced by hand, so tests
 * reach the exact edge of the open period without sleeping.
 */
#include "core/data/adapters/http/circuit_breaker_adapter.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/consts/errors.h"
#include "testing/fake_http_server.h"
#include "testing/manual_clock.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;

using testing::ManualClock;

class CircuitBreakerTest : public ::testing::Test {
 protected:
  // Takes a fresh admission per failure, because an admission reports only its first outcome. The
  // breaker has to be closed for every round; a failed ASSERT leaves this helper, not the calling
  // test.
  void Fail(int times) {
    for (int i = 0; i < times; ++i) {
      CircuitAdmission a = breaker_.Allow();
      ASSERT_TRUE(a) << "failure " << i;
      a.RecordFailure();
    }
  }
  // Opens the breaker, then lets the open period pass.
  void OpenAndWait() {
    // Five matches the threshold of breaker_, and exactly 5 s is enough because Allow refuses only
    // while the elapsed time is less than OpenDuration.
    Fail(5);
    clock_->Advance(5s);
  }

  // Declared before breaker_, which copies this pointer when it is constructed; members initialize
  // in declaration order.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  CircuitBreakerAdapter breaker_{CircuitBreakerConfig{5, 5s}, clock_};
};

TEST_F(CircuitBreakerTest, OpensAfterFiveConsecutiveFailures) {
  Fail(4);
  breaker_.Allow().RecordSuccess();
  Fail(4);  // the success cleared the count
  EXPECT_TRUE(breaker_.Allow());
  // The count stood at 4 and the look above left it there, so this single failure is the fifth.
  Fail(1);
  EXPECT_FALSE(breaker_.Allow());
  clock_->Advance(4999ms);
  EXPECT_FALSE(breaker_.Allow());
}

TEST_F(CircuitBreakerTest, AdmitsOneProbeAfterTheOpenPeriod) {
  OpenAndWait();
  CircuitAdmission probe = breaker_.Allow();
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe.IsProbe());
  // The refused admission has no breaker, so destroying it cannot free the slot the probe holds.
  EXPECT_FALSE(breaker_.Allow()) << "a second caller while the probe runs";
  probe.RecordSuccess();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(breaker_.Allow());
  // Closed with the count cleared: four failures do not open it.
  Fail(4);
  EXPECT_TRUE(breaker_.Allow());
}

TEST_F(CircuitBreakerTest, AFailedProbeOpensForAnotherPeriod) {
  OpenAndWait();
  breaker_.Allow().RecordFailure();
  EXPECT_FALSE(breaker_.Allow());
  clock_->Advance(4999ms);
  EXPECT_FALSE(breaker_.Allow());
  // 4999 ms + 1 ms reaches the full 5 s, measured from the probe's failure and not from the first
  // opening.
  clock_->Advance(1ms);
  EXPECT_TRUE(breaker_.Allow());
}

TEST_F(CircuitBreakerTest, ALateFailureWhileOpenRestartsThePeriod) {
  // Stays alive across the opening, so its failure arrives at an open breaker and moves opened_at_
  // from 0 s to 4 s; the next probe is due at 9 s.
  CircuitAdmission late = breaker_.Allow();  // admitted while closed
  Fail(5);
  clock_->Advance(4s);
  late.RecordFailure();
  clock_->Advance(4s);  // 8 s after opening, 4 s after the late failure
  EXPECT_FALSE(breaker_.Allow());
  clock_->Advance(1s);
  EXPECT_TRUE(breaker_.Allow());
}

TEST_F(CircuitBreakerTest, CancelledRequestsCountNothing) {
  Fail(4);
  for (int i = 0; i < 10; ++i) breaker_.Allow().RecordCanceled();
  EXPECT_TRUE(breaker_.Allow()) << "cancellations must not open the breaker";
  Fail(1);  // the fifth real failure still opens it: cancellations did not reset the count
  EXPECT_FALSE(breaker_.Allow());
}

TEST_F(CircuitBreakerTest, AProbeThatEndsInAnyWayFreesTheSlot) {
  struct Case {
    const char* name;
    std::function<void(CircuitAdmission&)> end;
  };
  // The three endings reach Finish by different routes: the explicit call, the destructor of the
  // admission moved to, and move assignment, which cancels the old admission before taking the new
  // one.
  const std::vector<Case> cases = {
      {"cancelled", [](CircuitAdmission& a) { a.RecordCanceled(); }},
      {"dropped without an outcome", [](CircuitAdmission& a) { CircuitAdmission gone = std::move(a); }},
      {"replaced by another admission", [](CircuitAdmission& a) { a = CircuitAdmission(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new breaker per case keeps one ending from affecting the next; the shared clock may run
    // on, since the period counts from each breaker's own opening.
    CircuitBreakerAdapter breaker(CircuitBreakerConfig{5, 5s}, clock_);
    for (int i = 0; i < 5; ++i) breaker.Allow().RecordFailure();
    clock_->Advance(5s);
    CircuitAdmission probe = breaker.Allow();
    ASSERT_TRUE(probe.IsProbe());
    c.end(probe);
    // Still open, with the slot free for the next probe.
    CircuitAdmission next = breaker.Allow();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next.IsProbe());
    next.RecordSuccess();
    EXPECT_TRUE(breaker.Allow());
  }
}

TEST_F(CircuitBreakerTest, AnEarlierRequestCancelledWhileAProbeRunsKeepsTheSlotTaken) {
  CircuitAdmission earlier = breaker_.Allow();
  OpenAndWait();
  CircuitAdmission probe = breaker_.Allow();
  ASSERT_TRUE(probe.IsProbe());
  // This admission carries probe number 0, which the cancel branch ignores.
  earlier.RecordCanceled();
  EXPECT_FALSE(breaker_.Allow()) << "only the probe's own end frees the slot";
  probe.RecordSuccess();
  EXPECT_TRUE(breaker_.Allow());
}

TEST_F(CircuitBreakerTest, OnlyTheFirstOutcomeCounts) {
  CircuitAdmission a = breaker_.Allow();
  a.RecordSuccess();
  // RecordSuccess cleared the admission's breaker pointer, so these calls go nowhere; if they
  // counted, five would open the breaker.
  for (int i = 0; i < 5; ++i) a.RecordFailure();
  EXPECT_TRUE(breaker_.Allow());
  CircuitAdmission refused;
  refused.RecordFailure();  // nothing to record for a refused request
}

TEST(RecordExchangeTest, ClassifiesOutcomes) {
  auto [cancelled_ctx, cancel] = Context::Background().WithCancel();
  cancel();
  auto [expired_ctx, stop] = Context::Background().WithTimeout(0s);
  const Error transport = errors::Make(HttpTransportError{"GET https://x/", "connection refused"});
  struct Case {
    const char* name;
    Context ctx;
    Error err;
    int status;
    bool counts_as_failure;
    bool closes;  // a success: clears the count
  };
  // With an error set, the status is not read. Entries with both flags false must leave the count
  // as it was. A passed deadline counts as a failure, unlike a cancellation, and of the statuses
  // only 503 does.
  const std::vector<Case> cases = {
      {"caller cancelled", cancelled_ctx, errors::Wrap(context_errors::ErrCanceled, "GET https://x/"), 0, false, false},
      {"caller deadline", expired_ctx, errors::Wrap(context_errors::ErrDeadlineExceeded, "GET https://x/"), 0, true,
       false},
      {"transport failure", Context::Background(), transport, 0, true, false},
      {"time limit", Context::Background(), errors::Make(HttpTimeoutError{"GET https://x/", "total", 30s}), 0, true,
       false},
      {"not built", Context::Background(), errors::Make(HttpRequestError{"GET", "URL does not parse"}), 0, false,
       false},
      {"too large", Context::Background(), errors::Make(HttpBodyTooLargeError{"GET https://x/", 4194304}), 0, false,
       false},
      {"503", Context::Background(), Error(), 503, true, false},
      {"500", Context::Background(), Error(), 500, false, true},
      {"429", Context::Background(), Error(), 429, false, true},
      {"200", Context::Background(), Error(), 200, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    CircuitBreakerAdapter breaker(CircuitBreakerConfig{2, 5s}, clock);
    breaker.Allow().RecordFailure();  // one failure on the count already
    CircuitAdmission a = breaker.Allow();
    RecordExchange(a, c.ctx, c.err, c.status);
    EXPECT_EQ(!breaker.Allow(), c.counts_as_failure) << "the second failure opens a threshold-2 breaker";
    if (c.closes) {
      // After a success the count goes from 0 to 1, below the threshold of 2; had the earlier
      // failure remained, it would reach 2 and open.
      breaker.Allow().RecordFailure();
      EXPECT_TRUE(breaker.Allow()) << "the success cleared the earlier failure";
    }
  }
  stop();
}

// The breaker in front of a real exchange: five 503 answers open it, the
// sixth request never reaches the service, and a request its caller
// cancels while in flight is not held against the service.
TEST(CircuitBreakerHttpTest, GuardsRealExchanges) {
  testing::FakeHttpServer server;
  server.Reply("GET", "/busy", testing::CannedReply(503, "").RetryAfter("1"));
  server.StallBeforeHeader("GET", "/stall");
  // Never advanced in this test, so an opened breaker cannot start admitting probes.
  auto clock = std::make_shared<ManualClock>();
  CircuitBreakerAdapter breaker(CircuitBreakerConfig{5, 5s}, clock);
  CurlHttpClient client(http_settings::AccountService());

  // The order a caller follows: ask for admission, send, then record the exchange before the
  // admission is destroyed. A 503 is a response and not an error, so it comes back as Error()
  // while still counting as a failure.
  auto send = [&](const Context& ctx, const std::string& path) -> Error {
    CircuitAdmission admission = breaker.Allow();
    if (!admission) return consts::ErrServiceDegraded;
    HttpRequest req;
    req.URL = server.URL(path);
    Result<HttpResponse> r = client.Do(ctx, req);
    RecordExchange(admission, ctx, r.error(), r.ok() ? r->Status : 0);
    return r.error();
  };

  for (int i = 0; i < 4; ++i) ASSERT_EQ(send(Context::Background(), "/busy"), Error());
  {
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread canceller([&, cancel = cancel] {
      // Four /busy requests came before, so the fifth is the stalled one; cancelling sooner could
      // end the exchange before it reached the server.
      server.WaitForRequests(5, 10s);
      cancel();
    });
    const Error err = send(ctx, "/stall");
    // Joined before the block ends, since destroying a joinable std::thread terminates the
    // process.
    canceller.join();
    EXPECT_TRUE(errors::Is(err, context_errors::ErrCanceled)) << err.Message();
  }
  // Brings the count from 4 to 5. A cancellation counted as a failure would have this request
  // refused; one counted as a success would leave the breaker closed for the next.
  ASSERT_EQ(send(Context::Background(), "/busy"), Error()) << "still closed after the cancellation";
  const size_t sent = server.RequestCount();
  EXPECT_TRUE(errors::Is(send(Context::Background(), "/busy"), consts::ErrServiceDegraded));
  EXPECT_EQ(server.RequestCount(), sent) << "a refused request must not reach the service";
  server.ReleaseStalls();
}

}  // namespace
}  // namespace hollvane::adapters
