#include "services/desktop/features/cloud_backup/model/auto_backup_schedule.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>

namespace hollvane::features::cloud_backup {

namespace {

using namespace std::chrono_literals;

constexpr AutoBackupDuration kDefaultStartupDelay = 120s;
constexpr AutoBackupDuration kDefaultInterval = 1h;
constexpr AutoBackupDuration kDefaultDebounce = 5min;
constexpr AutoBackupDuration kDefaultMaxBackoff = 4h;
constexpr AutoBackupDuration kShortestTimer = 1ms;

AutoBackupDuration OrDefault(AutoBackupDuration d, AutoBackupDuration fallback) { return d > 0ns ? d : fallback; }
AutoBackupDuration AtLeastOneMillisecond(AutoBackupDuration d) { return d > 0ns ? d : kShortestTimer; }

enum class WhichTimer { kPeriodic, kDebounce };

}  // namespace

AutoBackupDuration DefaultAutoBackupJitter(AutoBackupDuration d) {
  if (d <= 0ns) return 0ns;
  const int64_t b = d.count() / 10;
  if (b == 0) return d;
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<int64_t> spread(0, 2 * b);
  return AtLeastOneMillisecond(d + AutoBackupDuration(spread(random) - b));
}

struct AutoBackupSchedule::Core : std::enable_shared_from_this<Core> {
  explicit Core(AutoBackupSettings s)
      : run(s.run ? std::move(s.run) : [](const Context&) { return Error(); }),
        canRun(s.canRun ? std::move(s.canRun) : [] { return false; }),
        startupDelay(OrDefault(s.startupDelay, kDefaultStartupDelay)),
        interval(OrDefault(s.interval, kDefaultInterval)),
        debounce(OrDefault(s.debounce, kDefaultDebounce)),
        maxBackoff(OrDefault(s.maxBackoff, kDefaultMaxBackoff)),
        jitter(s.jitter ? std::move(s.jitter) : DefaultAutoBackupJitter),
        afterFunc(s.afterFunc ? std::move(s.afterFunc) : lib::BackgroundTimer()),
        log(std::move(s.log)) {}

  lib::TimerCancel ArmLocked(AutoBackupDuration delay, WhichTimer which) {
    return afterFunc(AtLeastOneMillisecond(delay), [weak = weak_from_this(), at = epoch, which] {
      if (auto self = weak.lock()) self->Trigger(at, which);
    });
  }
  void armPeriodicLocked(AutoBackupDuration delay) {
    if (periodicStop) periodicStop();
    periodicStop = ArmLocked(jitter(delay), WhichTimer::kPeriodic);
  }
  // Every call restarts the delay: the run follows the last change.
  void armDebounceLocked() {
    if (debounceStop) debounceStop();
    debounceStop = ArmLocked(debounce, WhichTimer::kDebounce);
  }
  void stopTimersLocked() {
    for (lib::TimerCancel* stop : {&periodicStop, &debounceStop}) {
      if (*stop) (*stop)();
      *stop = nullptr;
    }
  }
  AutoBackupDuration backoffDelayLocked() const {
    AutoBackupDuration d = interval;
    for (int step = 2; step <= consecutiveErrors; ++step) {
      if (d >= maxBackoff / 2) return maxBackoff;
      d *= 2;
    }
    return std::min(d, maxBackoff);
  }
  bool LiveLocked(uint64_t at) const { return started && !stopped && epoch == at; }

  void Trigger(uint64_t at, WhichTimer which) {
    Context::CancelFunc cancel;
    Error err;
    {
      std::unique_lock<std::mutex> lock(mu);
      if (!LiveLocked(at)) return;
      (which == WhichTimer::kPeriodic ? periodicStop : debounceStop) = nullptr;
      // Not re-armed: the end of the running backup, or regained
      // eligibility, arms the timers again.
      if (running || !canRun()) return;
      auto [ctx, cancel_run] = Context::Background().WithCancel();
      cancel = cancel_run;
      running = true;
      runCancel = cancel_run;
      const uint64_t gen = dirtyGen;
      lock.unlock();

      err = run(ctx);

      lock.lock();
      running = false;
      runCancel = nullptr;
      if (LiveLocked(at)) FinishRunLocked(err, gen);
    }
    cancel();
  }

  void FinishRunLocked(const Error& err, uint64_t gen) {
    if (err) {
      if (log) log->Warn("auto backup", {{"err", err}});
      ++consecutiveErrors;
      // The change that waits stays dirty; the periodic run takes it.
      if (canRun()) armPeriodicLocked(backoffDelayLocked());
      return;
    }
    consecutiveErrors = 0;
    if (dirtyGen == gen) dirty = false;
    if (!canRun()) return;
    armPeriodicLocked(interval);
    if (dirty) armDebounceLocked();  // a change came in during the run
  }

  // Constant after construction.
  const std::function<Error(const Context&)> run;
  const std::function<bool()> canRun;
  const AutoBackupDuration startupDelay, interval, debounce, maxBackoff;
  const std::function<AutoBackupDuration(AutoBackupDuration)> jitter;
  const lib::OneShotTimer afterFunc;
  const std::shared_ptr<adapters::ILoggerAdapter> log;

  std::mutex mu;
  bool started = false;            // guarded by mu: Start has run and Stop has not
  bool stopped = false;            // guarded by mu; final
  bool running = false;            // guarded by mu: an automatic backup is under way
  bool dirty = false;              // guarded by mu: changed since the last successful backup
  uint64_t dirtyGen = 0;           // guarded by mu: MarkDirty calls so far
  uint64_t epoch = 0;              // guarded by mu: advanced by Stop; voids older timers
  int consecutiveErrors = 0;       // guarded by mu
  Context::CancelFunc runCancel;   // guarded by mu: the running backup's, or none
  lib::TimerCancel periodicStop;   // guarded by mu: the armed periodic timer, or none
  lib::TimerCancel debounceStop;   // guarded by mu: the armed debounce timer, or none
};

AutoBackupSchedule::AutoBackupSchedule(AutoBackupSettings settings)
    : core_(std::make_shared<Core>(std::move(settings))) {}

AutoBackupSchedule::~AutoBackupSchedule() { Stop(); }

void AutoBackupSchedule::Start() {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->started || core_->stopped) return;
  core_->started = true;
  if (core_->canRun()) core_->armPeriodicLocked(core_->startupDelay);
}

void AutoBackupSchedule::Stop() {
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->started = false;
  core_->stopped = true;
  ++core_->epoch;
  if (core_->runCancel) core_->runCancel();
  core_->runCancel = nullptr;
  core_->stopTimersLocked();
}

void AutoBackupSchedule::MarkDirty() {
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->dirty = true;
  ++core_->dirtyGen;
  // During a run nothing is armed: a successful end arms the change run.
  if (core_->started && !core_->stopped && !core_->running && core_->canRun()) core_->armDebounceLocked();
}

void AutoBackupSchedule::MarkClean() {
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->dirty = false;
  if (core_->debounceStop) core_->debounceStop();
  core_->debounceStop = nullptr;
}

void AutoBackupSchedule::NotifyEligibilityChanged() {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (!core_->started || core_->stopped) return;
  if (!core_->canRun()) {
    // The run is forgotten when it returns into its trigger.
    if (core_->runCancel) core_->runCancel();
    core_->stopTimersLocked();
    return;
  }
  if (core_->running) return;
  if (!core_->periodicStop) core_->armPeriodicLocked(core_->interval);
  if (core_->dirty && !core_->debounceStop) core_->armDebounceLocked();
}

}  // namespace hollvane::features::cloud_backup
