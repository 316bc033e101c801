#include "services/desktop/features/cloud_backup/model/auto_backup_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/lib/error.h"
#include "testing/db_fixtures.h"
#include "testing/hand_fired_timers.h"

namespace hollvane::features::cloud_backup {
namespace {

using namespace std::chrono_literals;

// The schedule with exact delays (no jitter), hand-fired timers, a run hook
// that counts and answers what the test sets, and a recording logger.
class AutoBackupScheduleTest : public ::testing::Test {
 protected:
  AutoBackupSettings Settings() {
    AutoBackupSettings s;
    s.run = [this](const Context& ctx) -> Error {
      ++runs_;
      if (during_run_) during_run_(ctx);
      run_ctx_err_ = ctx.Err();
      return run_result_;
    };
    s.canRun = [this] { return eligible_.load(); };
    s.jitter = [](AutoBackupDuration d) { return d; };
    s.afterFunc = timers_.Func();
    s.log = log_.logger();
    return s;
  }
  AutoBackupSchedule& Make() {
    schedule_ = std::make_unique<AutoBackupSchedule>(Settings());
    return *schedule_;
  }
  AutoBackupDuration LastDelay() { return timers_.Delays().back(); }
  // The live timers' delays, in arming order.
  std::vector<AutoBackupDuration> LiveDelays() {
    std::vector<AutoBackupDuration> out;
    std::vector<AutoBackupDuration> all = timers_.Delays();
    for (size_t i = 0; i < all.size(); ++i)
      if (timers_.IsLive(i)) out.push_back(all[i]);
    return out;
  }
  size_t Index(AutoBackupDuration delay) {  // the latest live timer of that delay
    std::vector<AutoBackupDuration> all = timers_.Delays();
    for (size_t i = all.size(); i-- > 0;)
      if (all[i] == delay && timers_.IsLive(i)) return i;
    ADD_FAILURE() << "no live timer of " << delay.count() << " ns";
    return all.size();
  }
  void FireLive(AutoBackupDuration delay) { timers_.Fire(Index(delay)); }

  testing::HandFiredTimers timers_;
  testing::DbTestLog log_;
  std::atomic<bool> eligible_{true};
  std::atomic<int> runs_{0};
  Error run_result_;
  Error run_ctx_err_;
  std::function<void(const Context&)> during_run_;
  std::unique_ptr<AutoBackupSchedule> schedule_;
};

TEST_F(AutoBackupScheduleTest, FirstRunAfterTheStartupDelayThenHourlyAndAfterChanges) {
  AutoBackupSchedule& s = Make();
  s.MarkDirty();  // before Start: only recorded
  EXPECT_EQ(timers_.Armed(), 0u);
  s.Start();
  s.Start();  // acts once
  ASSERT_EQ(timers_.Delays(), std::vector<AutoBackupDuration>{120s});
  s.MarkDirty();
  EXPECT_EQ(LiveDelays(), (std::vector<AutoBackupDuration>{120s, 5min}));

  // Several changes give one run, five minutes after the last one.
  s.MarkDirty();
  s.MarkDirty();
  EXPECT_EQ(LiveDelays(), (std::vector<AutoBackupDuration>{120s, 5min}));
  EXPECT_EQ(timers_.Armed(), 4u);

  FireLive(120s);
  EXPECT_EQ(runs_, 1);
  // The run covered the changes, so the pending change run remains armed
  // (it fires as usual) and the periodic one restarts from the run's end.
  EXPECT_EQ(LiveDelays(), (std::vector<AutoBackupDuration>{5min, 1h}));
  FireLive(5min);
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(LiveDelays(), std::vector<AutoBackupDuration>{1h});  // clean: no change run
  FireLive(1h);
  EXPECT_EQ(runs_, 3);
  EXPECT_EQ(LiveDelays(), std::vector<AutoBackupDuration>{1h});
}

TEST_F(AutoBackupScheduleTest, NotEligibleAtStartArmsNothingUntilEligibilityComes) {
  eligible_ = false;
  AutoBackupSchedule& s = Make();
  s.Start();
  s.MarkDirty();
  EXPECT_EQ(timers_.Armed(), 0u);
  s.NotifyEligibilityChanged();
  EXPECT_EQ(timers_.Armed(), 0u);

  eligible_ = true;
  s.NotifyEligibilityChanged();
  // The full interval, not the start-up delay; the recorded change too.
  EXPECT_EQ(LiveDelays(), (std::vector<AutoBackupDuration>{1h, 5min}));
  s.NotifyEligibilityChanged();  // armed timers keep running
  EXPECT_EQ(timers_.Armed(), 2u);

  // Losing eligibility stops both; a timer firing anyway runs nothing.
  eligible_ = false;
  s.NotifyEligibilityChanged();
  EXPECT_TRUE(LiveDelays().empty());
  timers_.Fire(0);
  EXPECT_EQ(runs_, 0);
}

TEST_F(AutoBackupScheduleTest, FailuresBackOffUpToTheLongestDelayAndASuccessResetsIt) {
  run_result_ = errors::New("provider down");
  AutoBackupSchedule& s = Make();
  s.Start();
  std::vector<AutoBackupDuration> after_failures;
  for (int i = 0; i < 5; ++i) {
    timers_.FireLatest();
    after_failures.push_back(LastDelay());
  }
  EXPECT_EQ(after_failures, (std::vector<AutoBackupDuration>{1h, 2h, 4h, 4h, 4h}));
  EXPECT_EQ(runs_, 5);
  std::optional<testing::DbLogRecord> warned = log_.Find("auto backup");
  ASSERT_TRUE(warned.has_value());
  EXPECT_EQ(warned->level, "WARN");
  EXPECT_NE(warned->value.dump().find("provider down"), std::string::npos) << warned->value.dump();

  run_result_ = {};
  timers_.FireLatest();
  EXPECT_EQ(LastDelay(), 1h);
  run_result_ = errors::New("again");
  timers_.FireLatest();
  EXPECT_EQ(LastDelay(), 1h);  // one failure after a success: the plain interval
}

TEST_F(AutoBackupScheduleTest, AChangeDuringARunFollowsOnlyASuccessfulRun) {
  const struct {
    const char* name;
    bool fails;
    std::vector<AutoBackupDuration> live_after;
  } cases[] = {
      {"success: the change gets its own run", false, {1h, 5min}},
      {"failure: the change waits for the periodic run", true, {1h}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runs_ = 0;  // the schedule replaced below cancels its timers
    run_result_ = c.fails ? errors::New("failed") : Error();
    AutoBackupSchedule& s = Make();
    during_run_ = [&s](const Context&) { s.MarkDirty(); };
    s.Start();
    timers_.FireLatest();
    EXPECT_EQ(runs_, 1);
    EXPECT_EQ(LiveDelays(), c.live_after);
    during_run_ = nullptr;
  }
}

TEST_F(AutoBackupScheduleTest, StopCancelsTheRunAndVoidsEveryTimerForGood) {
  AutoBackupSchedule& s = Make();
  s.Start();
  s.MarkDirty();
  during_run_ = [&s](const Context&) { s.Stop(); };
  FireLive(120s);
  EXPECT_EQ(runs_, 1);
  EXPECT_TRUE(errors::Is(run_ctx_err_, context_errors::ErrCanceled));
  EXPECT_TRUE(LiveDelays().empty());  // nothing armed when the run returned
  const size_t armed = timers_.Armed();

  // Late timers and every later call do nothing.
  for (size_t i = 0; i < armed; ++i) timers_.Fire(i);
  s.Start();
  s.MarkDirty();
  s.NotifyEligibilityChanged();
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(timers_.Armed(), armed);
}

TEST_F(AutoBackupScheduleTest, LosingEligibilityDuringARunCancelsItAndCountsItsFailure) {
  run_result_ = errors::New("cancelled run");
  AutoBackupSchedule& s = Make();
  s.Start();
  during_run_ = [&](const Context&) {
    eligible_ = false;
    s.NotifyEligibilityChanged();
  };
  timers_.FireLatest();
  EXPECT_TRUE(errors::Is(run_ctx_err_, context_errors::ErrCanceled));
  EXPECT_TRUE(LiveDelays().empty());
  EXPECT_TRUE(log_.Find("auto backup").has_value());

  // Counted: when eligibility returns, the next failure is the second.
  during_run_ = nullptr;
  eligible_ = true;
  s.NotifyEligibilityChanged();
  EXPECT_EQ(LastDelay(), 1h);
  timers_.FireLatest();
  EXPECT_EQ(LastDelay(), 2h);
}

TEST_F(AutoBackupScheduleTest, OneRunAtATimeAndMarkCleanDropsOnlyTheChangeRun) {
  AutoBackupSchedule& s = Make();
  s.Start();
  s.MarkDirty();
  // The change timer firing while the periodic run is under way starts no
  // second run, and is not re-armed.
  during_run_ = [&](const Context&) { FireLive(5min); };
  FireLive(120s);
  during_run_ = nullptr;
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(LiveDelays(), std::vector<AutoBackupDuration>{1h});

  s.MarkDirty();
  const size_t periodic = Index(1h);
  s.MarkClean();
  EXPECT_EQ(LiveDelays(), std::vector<AutoBackupDuration>{1h});
  EXPECT_TRUE(timers_.IsLive(periodic));  // keeps its time
  s.NotifyEligibilityChanged();           // clean: no change run comes back
  EXPECT_EQ(LiveDelays(), std::vector<AutoBackupDuration>{1h});
}

TEST_F(AutoBackupScheduleTest, MissingSettingsTakeTheDefaults) {
  AutoBackupSettings settings = Settings();
  settings.startupDelay = -5s;
  settings.interval = 0s;
  settings.run = nullptr;
  settings.jitter = [](AutoBackupDuration) { return AutoBackupDuration(-1); };
  {
    AutoBackupSchedule s(settings);
    s.Start();
    EXPECT_EQ(LastDelay(), 1ms);  // a jitter of zero or less
  }
  settings.jitter = [](AutoBackupDuration d) { return d; };
  AutoBackupSchedule s(settings);
  s.Start();
  EXPECT_EQ(LastDelay(), 120s);
  timers_.FireLatest();  // the default run succeeds
  EXPECT_EQ(LastDelay(), 1h);
  s.MarkDirty();
  EXPECT_EQ(LastDelay(), 5min);

  settings.canRun = nullptr;  // never eligible
  AutoBackupSchedule never(settings);
  const size_t armed = timers_.Armed();
  never.Start();
  never.MarkDirty();
  EXPECT_EQ(timers_.Armed(), armed);
}

TEST(DefaultAutoBackupJitterTest, StaysWithinATenthOfTheDelay) {
  EXPECT_EQ(DefaultAutoBackupJitter(0ns), 0ns);
  EXPECT_EQ(DefaultAutoBackupJitter(-1s), 0ns);
  EXPECT_EQ(DefaultAutoBackupJitter(7ns), 7ns);
  bool varies = false;
  const AutoBackupDuration first = DefaultAutoBackupJitter(1h);
  for (int i = 0; i < 200; ++i) {
    const AutoBackupDuration d = DefaultAutoBackupJitter(1h);
    EXPECT_GE(d, 54min);
    EXPECT_LE(d, 66min);
    varies = varies || d != first;
  }
  EXPECT_TRUE(varies);
}

}  // namespace
}  // namespace hollvane::features::cloud_backup
