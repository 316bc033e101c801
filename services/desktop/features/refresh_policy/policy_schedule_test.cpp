// The client-policy schedule over the real policy use cases: the policy
// fetched from the fake account service on 127.0.0.1 and stored in a
// migrated database. Timers are armed into a list the test fires by hand,
// so no test waits for real time.
#include "services/desktop/features/refresh_policy/policy_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/repositories/app_state_repository.h"
#include "services/desktop/shared/lib/background.h"
#include "testing/account_db_fixture.h"
#include "testing/face_log_recorder.h"
#include "testing/fake_account_service.h"
#include "testing/hand_fired_timers.h"
#include "testing/manual_clock.h"

namespace hollvane::features::refresh_policy {
namespace {

using namespace std::chrono_literals;

// The fixture's tests run as version 1.0.0, so a min of 2.0.0 refuses it and a min of 0.1.0 allows
// it. The revisions rise in the order the policies are served.
constexpr char kRefusingPolicy[] = R"({"schema":1,"revision":2,"min":"2.0.0","planned":[]})";
constexpr char kAllowingPolicy[] = R"({"schema":1,"revision":3,"min":"0.1.0","planned":[]})";
constexpr char kRefusingAgainPolicy[] = R"({"schema":1,"revision":4,"min":"2.0.0","planned":[]})";

// The real state read, failing while told to, as an unreadable database
// makes it fail.
class ScheduleStateReadFailing final : public usecases::IClientStateReadUseCase {
 public:
  explicit ScheduleStateReadFailing(std::shared_ptr<usecases::IClientStateReadUseCase> inner)
      : inner_(std::move(inner)) {}
  Result<usecases::ClientState> Execute(const Context& ctx) override {
    // Fails before the inner read, so the stored state is untouched and the first read after the
    // flag is cleared sees it as it was.
    if (failing) return errors::New("database is locked");
    return inner_->Execute(ctx);
  }
  void OnChange(std::function<void()> listener) override { inner_->OnChange(std::move(listener)); }
  // Atomic because the test thread sets it while runs read it on background threads.
  std::atomic<bool> failing{false};

 private:
  const std::shared_ptr<usecases::IClientStateReadUseCase> inner_;
};

class PolicyScheduleTest : public testing::AccountDbTest {
 protected:
  void SetUp() override {
    AccountDbTest::SetUp();
    saved_ = lib::RunInBackground;
    // The starter is process-wide, so the schedule's runs land in tasks_, where a test can wait
    // for them. TearDown has to put the saved one back, since this lambda captures the fixture.
    lib::RunInBackground = [this](std::function<void()> task) { tasks_.Start(std::move(task)); };
    state_ = std::make_shared<repositories::AppStateRepository>(db_, clock_);
    api_ = adapters::NewBackendAdapter(service_.Origin(), adapters::ClientHeaderValue("1.0.0", "1"));
  }
  void TearDown() override {
    // The schedule goes first: its destructor stops the chain, so a run still under way arms
    // nothing more. Such a run holds the schedule's core itself and outlives this reset; the
    // starter is restored only after the tasks are closed.
    schedule_.reset();
    tasks_.Close();
    lib::RunInBackground = saved_;
    AccountDbTest::TearDown();
  }
  PolicySchedule& Make(models::AppVersion version) {
    // One signal is shared by the refresh and the state read, and both get the same version. The
    // read is wrapped and kept in read_ so that a test can make it fail between runs.
    auto signal = std::make_shared<usecases::ClientStateSignal>();
    auto refresh = std::make_shared<usecases::ClientPolicyRefreshUseCase>(api_, state_, clock_, version, signal);
    read_ = std::make_shared<ScheduleStateReadFailing>(
        std::make_shared<usecases::ClientStateReadUseCase>(state_, clock_, version, signal));
    schedule_ = std::make_unique<PolicySchedule>(refresh, read_, log_.logger(), timers_.Func());
    return *schedule_;
  }
  // Fires the latest timer and waits for the run it starts to arm the next.
  void NextRun() {
    // Counted before firing, because the run is on another thread and may arm its timer at once. A
    // count taken after that would already include the new timer, and the wait would be for one
    // that never comes.
    const size_t armed = timers_.Armed();
    timers_.FireLatest();
    ASSERT_TRUE(timers_.WaitArmed(armed + 1));
  }
  size_t PolicyReads() { return service_.RequestsTo("/client-policy").size(); }

  testing::FakeAccountService service_;
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  std::shared_ptr<repositories::AppStateRepository> state_;
  std::shared_ptr<adapters::IBackendAdapter> api_;
  testing::LogRecorder log_;
  testing::HandFiredTimers timers_;
  std::shared_ptr<ScheduleStateReadFailing> read_;
  lib::BackgroundStarter saved_;
  lib::BackgroundTasks tasks_;
  std::unique_ptr<PolicySchedule> schedule_;
};

TEST_F(PolicyScheduleTest, WhileTheVersionIsAllowedRunsAreADayApart) {
  Make(models::AppVersion{{1, 0, 0}}).Start();
  ASSERT_TRUE(timers_.WaitArmed(1));
  NextRun();
  NextRun();
  // One delay from Start and one from each NextRun, with one policy request per run. Only the last
  // timer is still live, so the chain never forks.
  EXPECT_EQ(timers_.Delays(), (std::vector<std::chrono::nanoseconds>{24h, 24h, 24h}));
  EXPECT_EQ(PolicyReads(), 3u);
  EXPECT_EQ(timers_.Live(), 1u);
}

TEST_F(PolicyScheduleTest, WhileRefusedTheGapsDoubleToADayAndOneAllowedRunResetsThem) {
  service_.SetClientPolicy(kRefusingPolicy);
  Make(models::AppVersion{{1, 0, 0}}).Start();
  ASSERT_TRUE(timers_.WaitArmed(1));
  // Start arms 1h, then these six runs arm 2h, 4h, 8h, 16h, 24h and 24h: the sixth gap would
  // double to 32h and is capped at a day.
  for (int i = 0; i < 6; ++i) NextRun();
  service_.SetClientPolicy(kAllowingPolicy);
  // The allowed run also waits 24h, which looks like the capped gap before it. Only the next
  // refused run shows the reset, with 1h in place of another 24h.
  NextRun();
  service_.SetClientPolicy(kRefusingAgainPolicy);
  NextRun();
  EXPECT_EQ(timers_.Delays(), (std::vector<std::chrono::nanoseconds>{1h, 2h, 4h, 8h, 16h, 24h, 24h, 24h, 1h}));
}

TEST_F(PolicyScheduleTest, AFailedRefreshTakesTheDelayFromTheStoredState) {
  service_.SetClientPolicy(kRefusingPolicy);
  Make(models::AppVersion{{1, 0, 0}}).Start();
  ASSERT_TRUE(timers_.WaitArmed(1));
  // Set after the first run has stored the refusing policy. The second run's refresh fails and is
  // logged, but the run goes on to read the stored state, still refused, so the streak grows from
  // 1h to 2h.
  service_.Inject("GET", "/client-policy", testing::FakeFaultSpec(testing::FakeFault::kStatus, 500));
  NextRun();
  EXPECT_EQ(timers_.Delays(), (std::vector<std::chrono::nanoseconds>{1h, 2h}));
  EXPECT_EQ(log_.Messages(models::LogLevel::kWarn), std::vector<std::string>{"client policy"});
}

TEST_F(PolicyScheduleTest, AFailedStateReadCountsAsAllowedAndStartsTheRefusedStreakOver) {
  service_.SetClientPolicy(kRefusingPolicy);
  Make(models::AppVersion{{1, 0, 0}}).Start();
  ASSERT_TRUE(timers_.WaitArmed(1));
  NextRun();
  // Safe to flip here: a run arms its timer only after its state read, and NextRun has waited for
  // that timer.
  read_->failing = true;
  NextRun();
  read_->failing = false;
  NextRun();
  // The failed read leaves a default state, which counts as allowed: 24h, and the streak drops
  // from 2 to 0. The last run therefore waits 1h, where an unbroken streak would have given 4h.
  EXPECT_EQ(timers_.Delays(), (std::vector<std::chrono::nanoseconds>{1h, 2h, 24h, 1h}));
  EXPECT_EQ(log_.Messages(models::LogLevel::kWarn), std::vector<std::string>{"client state"});
}

TEST_F(PolicyScheduleTest, OneChainOfRefreshesPerProcessHoweverOftenItIsStarted) {
  PolicySchedule& schedule = Make(models::AppVersion{{1, 0, 0}});
  // Every unlock of the library asks for the schedule again, from whichever
  // thread saw the signed-in account.
  std::vector<std::thread> starters;
  for (int i = 0; i < 8; ++i) starters.emplace_back([&] { schedule.Start(); });
  for (auto& t : starters) t.join();
  ASSERT_TRUE(timers_.WaitArmed(1));
  // Lets a surplus run, if there were one, finish its request and arm its timer before the counts
  // are checked.
  tasks_.Wait();
  EXPECT_EQ(PolicyReads(), 1u);
  EXPECT_EQ(timers_.Armed(), 1u);

  schedule.Stop();
  // Live leaves out cancelled timers, while Armed counts every timer ever armed and so stays at 1
  // to the end of the test.
  EXPECT_EQ(timers_.Live(), 0u);
  // A timer that fires as it is being stopped starts nothing; nor does a
  // later Start.
  timers_.FireLatest();
  schedule.Start();
  tasks_.Wait();
  EXPECT_EQ(PolicyReads(), 1u);
  EXPECT_EQ(timers_.Armed(), 1u);
}

}  // namespace
}  // namespace hollvane::features::refresh_policy
