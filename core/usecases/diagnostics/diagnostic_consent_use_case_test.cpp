// The diagnostics outbox and consent over a real database and the real
// gateway posting to a fake diagnostics endpoint on 127.0.0.1.
#include "core/usecases/diagnostics/diagnostic_consent_use_case.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/usecases/diagnostics/diagnostic_event_prepare.h"
#include "testing/fake_http_server.h"
#include "testing/update_fixtures.h"

namespace hollvane::usecases {
namespace {

using namespace std::chrono_literals;

// Stored() stamps this on events through CleanDiagnosticMetadata, so what an event carries is the
// cleaned form and not these strings as they stand.
const models::DiagnosticMetadata kDcMeta{"desktop", "production", "desktop", "1.2.3", "", "", "", ""};

// Send sessions that hold every event they are handed until they end; the
// end reports each held event as accepted, as when the service took the
// post just as sending stopped.
class HeldDiagnosticSessions final : public adapters::IDiagnosticSenderFactoryAdapter {
 public:
  // The UUIDs and the held completions share one mutex, because a test polls Sent() while another
  // thread may be sending.
  class Session final : public adapters::IDiagnosticSessionAdapter {
   public:
    // Returning no error says only that the event was taken. The outcome comes later through
    // `completed`, which stays unanswered until the session ends, so the event's fate is still
    // open when a test calls Stop().
    Error Send(const models::DiagnosticEvent& event, adapters::DiagnosticCompletion completed) override {
      std::lock_guard<std::mutex> lock(mu_);
      sent_.push_back(event.UUID);
      held_.push_back(std::move(completed));
      return Error();
    }
    Error Flush(const Context&) override { return Error(); }
    void Close() override { Abort(); }
    void Abort() override {
      std::vector<adapters::DiagnosticCompletion> held;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The completions are moved out under the lock and called after it is released, since one
        // that came back into this session would otherwise deadlock on mu_. The swap also leaves
        // held_ empty, so a Close after an Abort answers nobody twice.
        held.swap(held_);
      }
      for (auto& completed : held) completed(true);
    }
    std::vector<std::string> Sent() const {
      std::lock_guard<std::mutex> lock(mu_);
      return sent_;
    }

   private:
    mutable std::mutex mu_;
    std::vector<std::string> sent_;
    std::vector<adapters::DiagnosticCompletion> held_;
  };

  Result<std::shared_ptr<adapters::IDiagnosticSessionAdapter>> Create() override {
    auto session = std::make_shared<Session>();
    std::lock_guard<std::mutex> lock(mu_);
    // The factory keeps its own reference, in order of creation, so SentBy(n) can still be asked
    // after the use case has let go of the session.
    sessions_.push_back(session);
    return std::shared_ptr<adapters::IDiagnosticSessionAdapter>(session);
  }
  // What the n-th session (from 0) was handed; empty before it exists.
  std::vector<std::string> SentBy(size_t n) const {
    // This holds the factory's mutex while Sent() takes the session's. No session method takes the
    // factory's mutex, so the two cannot lock in opposite orders.
    std::lock_guard<std::mutex> lock(mu_);
    return n < sessions_.size() ? sessions_[n]->Sent() : std::vector<std::string>{};
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Session>> sessions_;
};

class DiagnosticConsentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is the default answer. A test that needs another one calls Reply again for the same
    // route.
    server_.Reply("POST", "/diagnostics", testing::CannedReply(202));
    db_.clock->Set(std::chrono::system_clock::now());
  }
  void TearDown() override {
    // consent_ is the instance made last. A test that makes several closes the earlier ones
    // itself, and closing one twice does no harm.
    if (consent_) consent_->Close();
  }
  // A factory passed in wins over with_factory, and with_factory false without one leaves
  // deps.factory null, which is the case of a build that cannot send. limits_ is read here, so a
  // test changes it before calling Make.
  std::shared_ptr<DiagnosticConsentUseCase> Make(bool with_factory = true,
                                                 std::shared_ptr<adapters::IDiagnosticSenderFactoryAdapter> factory = {}) {
    DiagnosticConsentDeps deps;
    deps.state = state_;
    deps.events = events_;
    deps.factory = factory;
    if (with_factory && !factory) {
      deps.factory = std::make_shared<adapters::GatewayDiagnosticSenderFactoryAdapter>(
          server_.URL("/diagnostics"), adapters::NewCurlHttpClient(adapters::http_settings::Diagnostics()));
    }
    deps.clock = db_.clock;
    deps.metadata = kDcMeta;
    deps.limits = limits_;
    consent_ = std::make_shared<DiagnosticConsentUseCase>(deps);
    return consent_;
  }
  // Levels are the numbers that Capture compares: 0 is info, 4 warning, 8 error. The default
  // message is one that DiagnosticCodeOf knows, and it gives the code "database.close_failed".
  models::LogRecord Record(int level, const std::string& message = "close the database") {
    models::LogRecord r;
    r.time = db_.clock->Now();
    r.level = static_cast<models::LogLevel>(level);
    r.message = message;
    return r;
  }
  // A stored event as the capture would have made it.
  models::DiagnosticEvent Stored(const std::string& level, Time at) {
    models::DiagnosticEvent e = PrepareDiagnosticEvent("database.close_failed", level, at, kDcMeta, {});
    EXPECT_FALSE(events_->Save(Context(), e));
    return e;
  }
  // Plain SQL lets a test store an id and a payload that do not belong together, or a payload with
  // text added to it.
  void RawRow(const std::string& id, const std::string& payload) {
    ASSERT_FALSE(db_.db->Execute(Context(), "INSERT INTO diagnostic_events (id, payload) VALUES (?, ?)",
                                 {id, payload}));
  }
  size_t Rows() {
    auto rows = events_->Pending(Context());
    return rows.ok() ? rows->size() : 0;
  }
  // The limit runs on the real steady clock, so moving db_.clock does not shorten a wait. The
  // check after the loop catches a condition that came true during the last sleep.
  bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return cond();
  }
  void Consent(const std::string& json) { db_.Set("diagnostics_consent", json); }
  std::string Now(std::chrono::seconds shift = 0s) { return FormatRfc3339Nano(db_.clock->Now() + shift); }

  testing::UpdateDb db_;
  // The use case works through this wrapper, while db_.Get and db_.Set go to the database fixture
  // directly. With fail_writes set, a write of the consent record fails with "disk full".
  std::shared_ptr<testing::FlakyAppState> state_ = std::make_shared<testing::FlakyAppState>(db_.state);
  std::shared_ptr<repositories::DiagnosticEventRepository> events_ =
      std::make_shared<repositories::DiagnosticEventRepository>(db_.db);
  testing::FakeHttpServer server_;
  DiagnosticConsentLimits limits_;
  // Declared last and so destroyed first: the fixture lets go of the use case before the server
  // and the database that it works with.
  std::shared_ptr<DiagnosticConsentUseCase> consent_;
};

TEST_F(DiagnosticConsentTest, EventsAreStoredWithoutConsentAndSentOnceItIsGiven) {
  auto consent = Make();
  consent->Load(Context());
  EXPECT_FALSE(consent->Enabled());
  EXPECT_FALSE(consent->Execute(Context(), Record(0)));  // info: nothing
  // 4 is the lowest level that is captured. Execute returning no error does not mean that the row
  // is written yet, hence the wait on the next line.
  EXPECT_FALSE(consent->Execute(Context(), Record(4)));
  ASSERT_TRUE(Eventually([&] { return Rows() == 1; }));
  std::this_thread::sleep_for(1200ms);  // a tick passes: still nothing sent
  EXPECT_EQ(server_.RequestCount(), 0u);

  // The event was captured before consent was given. Turning sending on must also deliver what
  // already waits in the outbox, not only later events.
  ASSERT_FALSE(consent->SetEnabled(Context(), true));
  EXPECT_TRUE(consent->Enabled());
  ASSERT_TRUE(Eventually([&] { return Rows() == 0; }));
  ASSERT_EQ(server_.RequestCount(), 1u);
  auto body = nlohmann::json::parse(server_.Requests()[0].body);
  EXPECT_EQ(body["properties"]["diagnostic_code"], "database.close_failed");
  auto stored = nlohmann::json::parse(db_.Get("diagnostics_consent"));
  EXPECT_EQ(stored["enabled"], true);
  EXPECT_EQ(stored["version"], 2);

  // Enabling again while on writes nothing.
  const std::string before = db_.Get("diagnostics_consent");
  // With the clock an hour on, a rewritten record would carry a different accepted_at and fail the
  // comparison below.
  db_.clock->Advance(1h);
  ASSERT_FALSE(consent->SetEnabled(Context(), true));
  EXPECT_EQ(db_.Get("diagnostics_consent"), before);

  // A second instance (the next start) resumes from the stored consent.
  consent->Close();
  auto next = Make();
  next->Load(Context());
  EXPECT_TRUE(next->Enabled());
}

TEST_F(DiagnosticConsentTest, ConsentThatDoesNotPermitSendingStartsNothing) {
  // Each record fails on one point while the rest would pass, apart from the withdrawn one and the
  // text that does not parse. Now() puts in the test clock's time, so the version 1 record is
  // refused for its version and not for its date.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"version 1", R"({"enabled": true, "version": 1, "accepted_at": ")" + Now() + "\"}"},
      {"ten minutes ahead", R"({"enabled": true, "version": 2, "accepted_at": ")" + Now(600s) + "\"}"},
      {"withdrawn", R"({"enabled": false, "version": 2, "accepted_at": "0001-01-01T00:00:00Z"})"},
      {"zero time", R"({"enabled": true, "version": 2, "accepted_at": "0001-01-01T00:00:00Z"})"},
      {"not JSON", "{"},
  };
  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    Consent(json);
    auto consent = Make();
    consent->Load(Context());
    EXPECT_FALSE(consent->Enabled());
    // Each instance is closed before the next record is stored, so that no earlier one is still
    // working on the same state.
    consent->Close();
  }
  // An acceptance 240 s ahead of the clock still counts, while the 600 s in the table above does
  // not: a small clock difference is tolerated, a large one is not.
  Consent(R"({"enabled": true, "version": 2, "accepted_at": ")" + Now(240s) + "\"}");
  auto consent = Make();
  consent->Load(Context());
  EXPECT_TRUE(consent->Enabled());

  // Withdrawn behind the use case's back: the next pass stops sending.
  Consent(R"({"enabled": true, "version": 1, "accepted_at": ")" + Now() + "\"}");
  ASSERT_TRUE(Eventually([&] { return !consent->Enabled(); }));
}

TEST_F(DiagnosticConsentTest, DisablingStopsSendingEvenWhenTheRecordCannotBeWritten) {
  auto consent = Make();
  ASSERT_FALSE(consent->SetEnabled(Context(), true));
  state_->fail_writes = true;
  // Disabling reports the write error but turns sending off all the same. A withdrawal takes
  // effect in memory even if it cannot be recorded.
  EXPECT_EQ(consent->SetEnabled(Context(), false).Message(), "disk full");
  EXPECT_FALSE(consent->Enabled());
  // Enabling fails when the record cannot be written, and stays off.
  EXPECT_TRUE(consent->SetEnabled(Context(), true));
  EXPECT_FALSE(consent->Enabled());
  state_->fail_writes = false;
  // Once writing works again, a repeated disable must still write the record, although sending is
  // already off. The zero time replaces the earlier acceptance.
  ASSERT_FALSE(consent->SetEnabled(Context(), false));
  auto stored = nlohmann::json::parse(db_.Get("diagnostics_consent"));
  EXPECT_EQ(stored["enabled"], false);
  EXPECT_EQ(stored["accepted_at"], "0001-01-01T00:00:00Z");

  consent->Close();
  auto without = Make(/*with_factory=*/false);
  // Without a factory, enabling is refused before anything is stored, so the record still says
  // false afterwards.
  EXPECT_EQ(without->SetEnabled(Context(), true).Message(), "diagnostics.unavailable");
  EXPECT_EQ(nlohmann::json::parse(db_.Get("diagnostics_consent"))["enabled"], false);
}

TEST_F(DiagnosticConsentTest, TheOutboxKeepsItsLimits) {
  // 1004 rows are stored: one old error, one old warning, 999 errors from the last hour, and three
  // at the edges of the window. too_old and too_new fall outside it, which leaves 1002, and two
  // more must go to reach the limit of 1000.
  const Time now = db_.clock->Now();
  models::DiagnosticEvent oldest_error = Stored("error", now - 3h);
  models::DiagnosticEvent oldest_warning = Stored("warning", now - 2h);
  for (int i = 0; i < 999; ++i) Stored("error", now - 1h + std::chrono::seconds(i));
  // The window reaches seven days back, and this event is one second past it. Ahead of the clock,
  // 4 minutes is accepted and 6 minutes is not.
  models::DiagnosticEvent too_old = Stored("error", now - 7 * 24h - 1s);
  models::DiagnosticEvent too_new = Stored("error", now + 6min);
  models::DiagnosticEvent bit_new = Stored("error", now + 4min);
  // 1003 events inside the window: the oldest warning, then the oldest
  // errors, make way.
  auto consent = Make();
  ASSERT_TRUE(Eventually([&] { return Rows() == 1000; }));
  auto rows = *events_->Pending(Context());
  auto has = [&](const std::string& id) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.ID == id; });
  };
  EXPECT_FALSE(has(oldest_warning.UUID));
  EXPECT_FALSE(has(oldest_error.UUID));
  EXPECT_FALSE(has(too_old.UUID));
  EXPECT_FALSE(has(too_new.UUID));
  EXPECT_TRUE(has(bit_new.UUID));
  // Two events outside the window and two over the limit make 4. Events dropped from the outbox
  // count as lost.
  EXPECT_EQ(consent->Lost(), 4u);
}

TEST_F(DiagnosticConsentTest, RowsThatAreNotCleanEventsAreDeletedAndCounted) {
  models::DiagnosticEvent good = PrepareDiagnosticEvent("unclassified", "error", db_.clock->Now(), kDcMeta, {});
  std::string json = *models::EncodeDiagnosticEvent(good);
  models::DiagnosticEvent framed = good;
  // An absolute path outside the source tree is not the program's own source.
  framed.Frames = {{"/home/ann/src/x.cpp", "hollvane/x", 3}};
  models::DiagnosticEvent foreign_fn = good;
  // The file is acceptable here, but the function begins with neither "hollvane/" nor "main.".
  foreign_fn.Frames = {{"core/x.cpp", "std::terminate", 3}};
  models::DiagnosticEvent dirty_meta = good;
  // Upper-case hex does not match the commit pattern, so cleaning would have changed it.
  dirty_meta.Metadata.Commit = "ABCDEF0";
  models::DiagnosticEvent dirty_http = good;
  // The allow-list holds the template "/auth/v2/handles/{handle}", and a route with a real handle
  // filled in is not on it.
  dirty_http.HTTP = models::DiagnosticHTTP{"GET", "/auth/v2/handles/ann", 200};
  RawRow(good.UUID + "x", json);                                   // id differs from its UUID
  models::DiagnosticEvent e1 = PrepareDiagnosticEvent("unclassified", "error", db_.clock->Now(), kDcMeta, {});
  std::string j1 = *models::EncodeDiagnosticEvent(e1);
  // The closing brace is cut off and put back after the added member, so the payload is still
  // valid JSON and only the unknown member is wrong.
  RawRow(e1.UUID, j1.substr(0, j1.size() - 1) + ",\"note\":\"/home/ann\"}");  // an extra member
  models::DiagnosticEvent e2 = PrepareDiagnosticEvent("unclassified", "error", db_.clock->Now(), kDcMeta, {});
  RawRow(e2.UUID, *models::EncodeDiagnosticEvent(e2) + " {}");    // trailing data
  for (auto* e : {&framed, &foreign_fn, &dirty_meta, &dirty_http}) {
    // The four are copies of `good` and share its UUID. Each gets its own, used as row id too, so
    // the dirty field is the one reason for refusal.
    e->UUID = NewUUIDv4();
    RawRow(e->UUID, *models::EncodeDiagnosticEvent(*e));
  }
  models::DiagnosticEvent e3 = PrepareDiagnosticEvent("unclassified", "error", db_.clock->Now(), kDcMeta, {});
  RawRow(e3.UUID, *models::EncodeDiagnosticEvent(e3) + "\n ");    // trailing white space is fine
  auto consent = Make();
  ASSERT_TRUE(Eventually([&] { return Rows() == 1; }));
  EXPECT_EQ(events_->Pending(Context())->at(0).ID, e3.UUID);
  // The wrong id, the extra member, the trailing data and the four dirty copies make 7.
  EXPECT_EQ(consent->Lost(), 7u);
}

TEST_F(DiagnosticConsentTest, AFailedEventWaitsBeforeItIsOfferedAgain) {
  server_.Reply("POST", "/diagnostics", testing::CannedReply(503));
  limits_.retry = 1s;
  // The 25 events are between 100 s and 76 s old, well inside the window, so none is dropped for
  // its age.
  for (int i = 0; i < 25; ++i) Stored("error", db_.clock->Now() - std::chrono::seconds(100 - i));
  auto consent = Make();
  ASSERT_FALSE(consent->SetEnabled(Context(), true));
  ASSERT_TRUE(Eventually([&] { return server_.RequestCount() >= 20; }));
  std::this_thread::sleep_for(300ms);
  size_t first_round = server_.RequestCount();
  EXPECT_GE(first_round, 20u);
  EXPECT_EQ(Rows(), 25u);  // a 5xx endpoint deletes nothing

  // The failed ones are not offered again before their 1 s has passed on
  // the use case's clock.
  std::this_thread::sleep_for(1500ms);
  // Exactly one request for each event. The test clock stands still, so 1.5 s of real time does
  // not use up the 1 s retry delay.
  EXPECT_EQ(server_.RequestCount(), 25u);
  server_.Reply("POST", "/diagnostics", testing::CannedReply(200));
  // 2 s on the test clock is more than the 1 s delay, so all 25 are due again and the 200 answer
  // empties the outbox.
  db_.clock->Advance(2s);
  ASSERT_TRUE(Eventually([&] { return Rows() == 0; }));
}

TEST_F(DiagnosticConsentTest, AnEventAcceptedAsSendingStopsIsNeverSentAgain) {
  auto sessions = std::make_shared<HeldDiagnosticSessions>();
  const models::DiagnosticEvent first = Stored("error", db_.clock->Now() - 10s);
  // The held sessions replace the gateway, so an event counts as sent here when it reaches the
  // session, without any answer yet.
  auto consent = Make(true, sessions);
  ASSERT_FALSE(consent->SetEnabled(Context(), true));
  ASSERT_TRUE(Eventually([&] { return sessions->SentBy(0).size() == 1; }));
  // Stopping ends the session, which then answers true for the event it holds. That late answer
  // must still delete the row, or the event would be sent twice.
  consent->Stop();  // the service took the post meanwhile
  ASSERT_TRUE(Eventually([&] { return Rows() == 0; })) << "an accepted event leaves the outbox";

  // The next session is handed only what is still owed.
  const models::DiagnosticEvent second = Stored("error", db_.clock->Now() - 5s);
  ASSERT_FALSE(consent->SetEnabled(Context(), true));
  ASSERT_TRUE(Eventually([&] { return !sessions->SentBy(1).empty(); }));
  // Had the first row stayed behind, this session would have been handed both events.
  EXPECT_EQ(sessions->SentBy(1), std::vector<std::string>{second.UUID});
  EXPECT_EQ(sessions->SentBy(0), std::vector<std::string>{first.UUID});
}

TEST_F(DiagnosticConsentTest, AFullCaptureQueueCountsLostAndCloseKeepsWhatWasCaptured) {
  limits_.queue_bytes = 10;  // smaller than any event
  auto tight = Make();
  EXPECT_FALSE(tight->Execute(Context(), Record(8)));
  // An event that does not fit is dropped and counted, and Execute still returns no error, so
  // logging is not disturbed.
  EXPECT_EQ(tight->Lost(), 1u);
  tight->Close();
  // The limits are reset first, so that the zero event count alone refuses the next record.
  limits_ = DiagnosticConsentLimits{};
  limits_.queue_events = 0;
  auto none = Make();
  EXPECT_FALSE(none->Execute(Context(), Record(8)));
  EXPECT_EQ(none->Lost(), 1u);
  none->Close();

  limits_ = DiagnosticConsentLimits{};
  auto consent = Make();
  ASSERT_FALSE(consent->SetEnabled(Context(), true));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(consent->Execute(Context(), Record(8)));
  consent->Close();
  // How many events were sent before Close depends on timing, but each one is either posted or
  // still in the outbox, so the sum is fixed.
  EXPECT_EQ(Rows() + server_.RequestCount(), 5u);
  consent->Close();  // a second Close returns at once
  // After Close a record is ignored without an error and is not counted as lost.
  EXPECT_FALSE(consent->Execute(Context(), Record(8)));
  EXPECT_EQ(consent->Lost(), 0u);
  EXPECT_EQ(consent->SetEnabled(Context(), true), context_errors::ErrCanceled);
}

TEST_F(DiagnosticConsentTest, APlantedSecretNeverLeavesTheProgram) {
  auto consent = Make();
  ASSERT_FALSE(consent->SetEnabled(Context(), true));
  // The real logger feeds the use case here, so messages and attributes take the path they take in
  // the program. The second callback discards the log text.
  auto log = adapters::NewConfiguredLoggerAdapter(
      false, true, [&](const Context& ctx, const models::LogRecord& r) { return consent->Execute(ctx, r); },
      [](std::string_view) { return Error(); });
  const std::string secret = "refresh_token=Zx81kPq0-planted";
  const std::string home = "/home/ann.smith/Pictures/2019/img_0001.jpg";
  // The planted text is in the message and in the attributes, and below it is the whole message.
  // Neither message is in the code table, so both events go out as "unclassified".
  log->Error("upload " + home + " failed: " + secret, {{"token", secret}, {"path", home}, {"handle", "ann.smith"}});
  log->Warn(secret, home);
  ASSERT_TRUE(Eventually([&] { return server_.RequestCount() == 2 && Rows() == 0; }));
  for (const auto& req : server_.Requests()) {
    // The two shorter strings catch a partial leak, such as a path cut short or a handle on its
    // own.
    for (const std::string& planted : {secret, home, std::string("ann.smith"), std::string("/home/")}) {
      EXPECT_EQ(req.body.find(planted), std::string::npos) << planted << " in " << req.body;
    }
  }
}

}  // namespace
}  // namespace hollvane::usecases
