/*
 * Checks how the stored block and policy decide between sending, refusing and asking for an
 * update, with a fake HTTP service, a real app-state repository and a clock moved by hand. The
 * fixture builds a new use case for each call, so what one call leaves for the next has to pass
 * through state_. Tests set the service's answer first, then send, refresh or read, and look at
 * the stored block and at told_, which counts the signals. A racing repository covers the give-up
 * path, and the delay function is tested on its own without the fixture.
 */
#include "core/usecases/account/client_policy_use_cases.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/account_db_fixture.h"
#include "testing/fake_http_server.h"
#include "testing/manual_clock.h"

namespace hollvane::usecases {
namespace {

using namespace std::chrono_literals;
using models::AppVersion;

AppVersion V(int a, int b, int c) { return AppVersion{{a, b, c}}; }

// Builds the problem body that the client turns into a ClientOutdatedError; the minimum goes in as
// plain text, so it must need no JSON escaping.
std::string OutdatedProblem(const std::string& min, int64_t revision) {
  return R"({"type":")" + adapters::ProblemTypeURI("client-outdated") + R"(","min":")" + min +
         R"(","policy_revision":)" + std::to_string(revision) + "}";
}

// Another writer that stores a new (already outgrown) block between every
// read and write of the block update, on the real repository.
class RacingAppState final : public repositories::IAppStateRepository {
 public:
  explicit RacingAppState(std::shared_ptr<repositories::IAppStateRepository> inner) : inner_(std::move(inner)) {}
  Result<repositories::AppStateValue> Get(const Context& ctx, const repositories::AppStateKey& key) override {
    return inner_->Get(ctx, key);
  }
  Error Set(const Context& ctx, const repositories::AppStateKey& key, const std::string& value) override {
    return inner_->Set(ctx, key, value);
  }
  Result<bool> CompareAndSet(const Context& ctx, const repositories::AppStateKey& key, const std::string& old,
                             const std::string& new_value) override {
    // The count goes into the stored block, so every write is a new text. With a constant block,
    // the second attempt would read the very text this writes and win.
    ++races;
    HV_RETURN_IF_ERROR(inner_->Set(ctx, key, EncodeClientBlock({V(1, 0, races), races, V(1, 0, 0)})));
    // The caller's old text was read before the Set above, so it no longer matches and the
    // comparison fails.
    return inner_->CompareAndSet(ctx, key, old, new_value);
  }
  Result<std::map<repositories::AppStateKey, std::string>> ByPrefix(const Context& ctx,
                                                                    const std::string& prefix) override {
    return inner_->ByPrefix(ctx, prefix);
  }
  int races = 0;

 private:
  std::shared_ptr<repositories::IAppStateRepository> inner_;
};

// The three use cases over a migrated library database and the real
// account-service client talking to a fake service on 127.0.0.1.
class ClientPolicyTest : public testing::AccountDbTest {
 protected:
  void SetUp() override {
    AccountDbTest::SetUp();
    // A fatal failure in the base SetUp ends that function alone; without this return the
    // repository would be built on a database that may not be there.
    if (HasFatalFailure()) return;
    state_ = std::make_shared<repositories::AppStateRepository>(db_, clock_);
    api_ = adapters::NewBackendAdapter(server_.URL(""), adapters::ClientHeaderValue("1.0.0", "1"));
    signal_ = std::make_shared<ClientStateSignal>();
    // Registered first, so told_ counts every change signalled during a test, whichever use case
    // caused it.
    signal_->Listen([this] { ++told_; });
    server_.Reply("POST", "/auth/v2/ping", testing::CannedReply(200, "{}"));
    // By default the service accepts pings and its policy admits 1.0.0, the version the helpers
    // use, so a test replaces just the answer it is about.
    Policy(R"({"schema":1,"revision":3,"min":"0.9.0","planned":[]})");
  }
  void Policy(const std::string& body) { server_.Reply("GET", "/client-policy", testing::CannedReply(200, body)); }
  void Outdated(const std::string& min, int64_t revision) {
    server_.Reply("POST", "/auth/v2/ping",
                  testing::CannedReply(400, OutdatedProblem(min, revision)).ContentType("application/problem+json"));
  }
  Result<adapters::ClientResponse> Send(AppVersion version = V(1, 0, 0)) {
    // A new object per call: a refusal that carries over to the next Send can come only from the
    // stored block, as after a program restart.
    ClientRequestSendUseCase send(api_, state_, version, signal_);
    return send.Execute(Context(), adapters::ClientRequest{"POST", "/auth/v2/ping", {}, "{}"});
  }
  Error Refresh(AppVersion version = V(1, 0, 0)) {
    return ClientPolicyRefreshUseCase(api_, state_, clock_, version, signal_).Execute(Context());
  }
  ClientState Read(AppVersion version = V(1, 0, 0)) {
    Result<ClientState> got = ClientStateReadUseCase(state_, clock_, version, signal_).Execute(Context());
    EXPECT_TRUE(got.ok()) << got.error().Message();
    // EXPECT_TRUE does not stop the test, so a failed read gives a default state instead of
    // dereferencing an error.
    return got.ok() ? *got : ClientState{};
  }
  std::optional<ClientBlock> StoredBlock() {
    Result<repositories::AppStateValue> got = state_->Get(Context(), kClientBlockKey);
    EXPECT_TRUE(got.ok());
    // An unreadable text also gives no block here; a test that needs to know whether the entry
    // itself is gone has to look at found.
    return got.ok() && got->found ? ParseClientBlock(got->value) : std::nullopt;
  }
  // Returns the server's request count without splitting it by path, so it is useful as a
  // comparison of two readings.
  size_t Pings() const { return server_.RequestCount(); }

  testing::FakeHttpServer server_;
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  std::shared_ptr<repositories::AppStateRepository> state_;
  std::shared_ptr<adapters::IBackendAdapter> api_;
  std::shared_ptr<ClientStateSignal> signal_;
  std::atomic<int> told_{0};
};

TEST_F(ClientPolicyTest, AnOutdatedAnswerBlocksEveryRequestUntilTheProgramIsUpdated) {
  ASSERT_TRUE(Send().ok());
  Outdated("1.2.0", 5);
  Result<adapters::ClientResponse> refused = Send();
  ASSERT_FALSE(refused.ok());
  const auto* outdated = errors::As<consts::ClientOutdatedError>(refused.error());
  ASSERT_NE(outdated, nullptr);
  EXPECT_EQ(outdated->Min, "1.2.0");
  // Minimum and revision come from the answer, the last version from the running program.
  EXPECT_EQ(StoredBlock(), (ClientBlock{V(1, 2, 0), 5, V(1, 0, 0)}));
  EXPECT_EQ(told_, 1);

  // Refused at once, without the service, across a "restart" of the use case.
  const size_t before = Pings();
  // The service would now accept the request, so a ping that slipped past the stored block would
  // succeed and fail the checks below.
  server_.Reply("POST", "/auth/v2/ping", testing::CannedReply(200, "{}"));
  EXPECT_TRUE(errors::Is(Send().error(), consts::ErrNetworkBlockedByVersion));
  EXPECT_TRUE(errors::Is(Send(V(1, 2, 0)).error(), consts::ErrNetworkBlockedByVersion))
      << "the block holds until a read or a refresh lifts it";
  EXPECT_EQ(Pings(), before);
  EXPECT_TRUE(Read().UpdateRequired);
  ASSERT_TRUE(StoredBlock().has_value()) << "still below the minimum";

  // After an update to the minimum, the first read removes the block.
  EXPECT_FALSE(Read(V(1, 2, 0)).UpdateRequired);
  // 1.2.0 is not below the stored minimum of 1.2.0, so the read removed the block and the next
  // request can go out.
  EXPECT_FALSE(StoredBlock().has_value());
  EXPECT_TRUE(Send(V(1, 2, 0)).ok());
  EXPECT_EQ(told_, 1) << "a read tells no listener, even when it removed the block";
}

TEST_F(ClientPolicyTest, AnOlderRefusalNeverReplacesANewerOne) {
  // Another request stores a refusal under policy revision 9 while this one
  // is on its way; this one's answer names revision 5.
  const ClientBlock newer{V(2, 0, 0), 9, V(1, 0, 0)};
  // The handler runs after Send has found no block and before it records its own, which is the gap
  // being tested. Storing the newer block before Send would just stop the request.
  server_.Handle("POST", "/auth/v2/ping", [&](const httplib::Request&, httplib::Response& res) {
    EXPECT_FALSE(state_->Set(Context(), kClientBlockKey, EncodeClientBlock(newer)));
    res.status = 400;
    res.set_content(OutdatedProblem("1.5.0", 5), "application/problem+json");
  });
  Result<adapters::ClientResponse> refused = Send();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(errors::As<consts::ClientOutdatedError>(refused.error()), nullptr);
  EXPECT_EQ(StoredBlock(), newer);
  EXPECT_EQ(told_, 0) << "nothing changed";

  // An answer of the same or a newer revision replaces it.
  ASSERT_FALSE(state_->Set(Context(), kClientBlockKey, ""));
  server_.Handle("POST", "/auth/v2/ping", [&](const httplib::Request&, httplib::Response& res) {
    EXPECT_FALSE(state_->Set(Context(), kClientBlockKey, EncodeClientBlock(newer)));
    res.status = 400;
    res.set_content(OutdatedProblem("2.1.0", 9), "application/problem+json");
  });
  ASSERT_FALSE(Send().ok());
  // Both revisions are 9 and only a strictly newer stored one is kept, so the minimum moves from
  // 2.0.0 to 2.1.0.
  EXPECT_EQ(StoredBlock(), (ClientBlock{V(2, 1, 0), 9, V(1, 0, 0)}));
  EXPECT_EQ(told_, 1);
}

TEST_F(ClientPolicyTest, ARefreshLiftsABlockOnlyUnderANewerPolicyThatAllowsThisVersion) {
  ASSERT_FALSE(state_->Set(Context(), kClientBlockKey, EncodeClientBlock({V(1, 2, 0), 5, V(1, 0, 0)})));
  struct Case {
    const char* name;
    std::string policy;
    bool lifted;
  };
  // The cases share the one stored block of revision 5, so the case that lifts it must stay last.
  // The first two fail on the revision, the third on its minimum of 1.1.0.
  const Case cases[] = {
      {"the same revision, allowing", R"({"schema":1,"revision":5,"min":"0.9.0","planned":[]})", false},
      {"an older revision, allowing", R"({"schema":1,"revision":4,"min":"0.9.0","planned":[]})", false},
      {"a newer revision, refusing", R"({"schema":1,"revision":6,"min":"1.1.0","planned":[]})", false},
      {"a newer revision, allowing", R"({"schema":1,"revision":6,"min":"1.0.0","planned":[]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Policy(c.policy);
    ASSERT_FALSE(Refresh());
    EXPECT_EQ(StoredBlock().has_value(), !c.lifted);
  }
  // A refresh never creates a block: a refusing policy shows only in the state.
  Policy(R"({"schema":1,"revision":7,"min":"3.0.0","planned":[]})");
  ASSERT_FALSE(Refresh());
  EXPECT_FALSE(StoredBlock().has_value());
  // No block is stored, so this answer comes from the policy's minimum of 3.0.0 alone.
  EXPECT_TRUE(Read().UpdateRequired);
  EXPECT_TRUE(Send().ok()) << "only a stored block stops requests";
}

TEST_F(ClientPolicyTest, ListenersHearOfANewPolicyTextOrAChangedBlockOnly) {
  ASSERT_FALSE(Refresh());
  // No policy text was stored before, which counts as a change.
  EXPECT_EQ(told_, 1) << "the first refresh ever";
  ASSERT_FALSE(Refresh());
  EXPECT_EQ(told_, 1) << "the same text again";
  Policy(R"({"schema":1,"revision":4,"min":"0.9.0","planned":[]})");
  ASSERT_FALSE(Refresh());
  EXPECT_EQ(told_, 2);
  ClientStateReadUseCase read(state_, clock_, V(1, 0, 0), signal_);
  int extra = 0;
  // Goes through the use case to the same signal_, so one change must reach this listener as well
  // as the one from SetUp.
  read.OnChange([&] { ++extra; });
  Outdated("1.2.0", 8);
  ASSERT_FALSE(Send().ok());
  EXPECT_EQ(told_, 3);
  EXPECT_EQ(extra, 1);
  // The block stored by the previous Send stops this one before it reaches the service, so there
  // is no new answer to record.
  ASSERT_FALSE(Send().ok());
  EXPECT_EQ(told_, 3) << "a refused request changes nothing";
}

TEST_F(ClientPolicyTest, TheGoogleClientIdentifierIsKeptWhenALaterPolicyHasNone) {
  Policy(R"({"schema":1,"revision":3,"min":"0.9.0","planned":[],"integrations":{"google_client_id":"abc.apps"}})");
  ASSERT_FALSE(Refresh());
  Policy(R"({"schema":1,"revision":4,"min":"0.9.0","planned":[]})");
  ASSERT_FALSE(Refresh());
  // The identifier has its own key and is written only when a policy carries one, so replacing the
  // policy text does not touch it.
  EXPECT_EQ(state_->Get(Context(), kGoogleClientIdKey)->value, "abc.apps");
  // The stored text is the policy encoded again, not the raw body; here both are the same, key
  // order included.
  EXPECT_EQ(state_->Get(Context(), kClientPolicyKey)->value,
            R"({"schema":1,"revision":4,"min":"0.9.0","planned":[]})");
}

TEST_F(ClientPolicyTest, AFailedFetchStoresNothing) {
  ASSERT_FALSE(Refresh());
  const std::string stored = state_->Get(Context(), kClientPolicyKey)->value;
  // Three ways to fail: an error status, a schema the client does not accept, and a body that is
  // not JSON.
  for (const testing::CannedReply& reply :
       {testing::CannedReply(503, "{}"), testing::CannedReply(200, R"({"schema":2,"revision":9,"min":"9.0.0"})"),
        testing::CannedReply(200, "not json")}) {
    SCOPED_TRACE(reply.body);
    server_.Reply("GET", "/client-policy", reply);
    Error err = Refresh();
    ASSERT_TRUE(err);
    // rfind with position 0 looks at the start alone, so this is a prefix check.
    EXPECT_EQ(err.Message().rfind("client policy: ", 0), 0u) << err.Message();
    EXPECT_EQ(state_->Get(Context(), kClientPolicyKey)->value, stored);
  }
}

TEST_F(ClientPolicyTest, ADevelopmentBuildIsNeverRequiredToUpdate) {
  Policy(R"({"schema":1,"revision":3,"min":"5.0.0","planned":[{"min":"6.0.0","at":1800000000}]})");
  ASSERT_FALSE(Refresh(V(0, 0, 0)));
  Outdated("5.0.0", 3);
  // Sending makes no exception for version 0.0.0, which counts as a development build; the
  // exception is made when the state is read.
  ASSERT_FALSE(Send(V(0, 0, 0)).ok());
  ASSERT_TRUE(StoredBlock().has_value()) << "the refusal is still recorded";
  const ClientState state = Read(V(0, 0, 0));
  EXPECT_FALSE(state.UpdateRequired);
  // The planned minimum of 6.0.0 is not announced to a development build either.
  EXPECT_FALSE(state.HasAnnounced);
  EXPECT_FALSE(StoredBlock().has_value()) << "and the next read removes it";
}

TEST_F(ClientPolicyTest, AnAnnouncedMinimumIsLookedAtAgainWithinADay) {
  const int64_t now = UnixSeconds(clock_->Now());
  struct Case {
    const char* name;
    int64_t ahead_s;
    std::chrono::nanoseconds recheck;
  };
  const Case cases[] = {
      {"three days ahead", 3 * 86400, 24h},
      {"ninety minutes ahead", 90 * 60, 90min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use revision 3: a refresh stores whatever policy it receives, and revisions
    // matter only for lifting a block.
    Policy(R"({"schema":1,"revision":3,"min":"0.9.0","planned":[{"min":"2.0.0","at":)" +
           std::to_string(now + c.ahead_s) + "}]}");
    ASSERT_FALSE(Refresh());
    const ClientState state = Read();
    EXPECT_FALSE(state.UpdateRequired);
    ASSERT_TRUE(state.HasAnnounced);
    EXPECT_EQ(state.Announced.Min, V(2, 0, 0));
    EXPECT_EQ(state.Recheck, c.recheck);
  }
  // The last case left a minimum planned 90 minutes ahead, so 91 minutes puts the clock one minute
  // past it. Reordering the cases would break this step.
  clock_->Advance(91min);
  const ClientState passed = Read();
  EXPECT_TRUE(passed.UpdateRequired) << "the announced minimum is now in force";
  EXPECT_EQ(passed.Recheck, 0ns);
}

TEST_F(ClientPolicyTest, AnUnreadableStoredBlockIsNoBlockAndIsRemoved) {
  // The JSON is well formed, but "one" is not a version, so the text as a whole is no block.
  ASSERT_FALSE(state_->Set(Context(), kClientBlockKey, R"({"min":"one","policy_revision":2,"version":"1.0.0"})"));
  // Sending ignores the unreadable text but leaves it stored; the read on the next line is what
  // removes it.
  EXPECT_TRUE(Send().ok());
  EXPECT_FALSE(Read().UpdateRequired);
  EXPECT_FALSE(state_->Get(Context(), kClientBlockKey)->found);
}

TEST_F(ClientPolicyTest, ABlockThatChangesOnEveryAttemptGivesUp) {
  ASSERT_FALSE(state_->Set(Context(), kClientBlockKey, EncodeClientBlock({V(1, 2, 0), 5, V(1, 0, 0)})));
  auto racing = std::make_shared<RacingAppState>(state_);
  // Version 1.3.0 is above the stored minimum of 1.2.0 and above every 1.0.n the racing writer
  // stores, so each attempt wants to remove the block and has to write.
  Result<ClientState> got = ClientStateReadUseCase(racing, clock_, V(1, 3, 0), signal_).Execute(Context());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), ErrClientBlockRaced));
  EXPECT_EQ(got.error().Message(), "client block: changed on every attempt");
  // One race per attempt: the update stops after its eighth lost comparison and returns the error
  // instead of trying on.
  EXPECT_EQ(racing->races, 8);
}

TEST(ClientPolicyDelayTest, DoublesFromAnHourWhileRefusedAndIsADayOtherwise) {
  struct Case {
    bool required;
    int refused;
    std::chrono::nanoseconds want;
  };
  // A count of -1 behaves like 0. Five refusals would make 32 h and are cut to a day, and 40 shows
  // that a long run of doublings does not overflow.
  const Case cases[] = {{false, 0, 24h}, {false, 7, 24h}, {true, -1, 1h}, {true, 0, 1h}, {true, 1, 2h},
                        {true, 3, 8h},   {true, 4, 16h},  {true, 5, 24h}, {true, 40, 24h}};
  for (const Case& c : cases) {
    EXPECT_EQ(ClientPolicyDelay(c.required, c.refused), c.want) << c.required << " " << c.refused;
  }
}

}  // namespace
}  // namespace hollvane::usecases
