// AutoBackupSchedule decides when a backup runs without the user asking: a
// first run a little after Start, then one an hour, and one a few minutes
// after the library last changed. Failed runs push the next periodic run
// further out (doubling up to maxBackoff). Nothing runs while canRun says
// the account or the storage does not allow it.
//
// The schedule holds timers and flags only; the backup is the run hook. Each
// shell builds one schedule, starts it once the library has been prepared
// and stops it for good when it stops or the library is locked.
//
// Thread safety: every public call is safe from any thread and returns at
// once. One lock guards all state; canRun, jitter, the timer facility, the
// timers' stop functions, the run's cancel function and the warning of a
// failed run are called with it held, so none of them may call back into the
// schedule. The run hook is called with the lock released, on the task of
// the timer that fired, at most one at a time; it may call MarkDirty,
// MarkClean, NotifyEligibilityChanged and Stop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "services/desktop/shared/lib/one_shot_timer.h"

namespace hollvane::features::cloud_backup {

using AutoBackupDuration = std::chrono::nanoseconds;

// Every field may be left empty (a duration of zero or less counts as
// empty); the default is then taken.
struct AutoBackupSettings {
  // One backup with the context the schedule gives (cancelled by Stop and
  // by lost eligibility); only its error counts. Default: succeeds.
  std::function<Error(const Context&)> run;
  // True while automatic backups may run. Default: never.
  std::function<bool()> canRun;
  AutoBackupDuration startupDelay{0};  // default 120 s: the first periodic run after Start
  AutoBackupDuration interval{0};      // default 1 h: between periodic runs; the back-off's base
  AutoBackupDuration debounce{0};      // default 5 min: from the last library change to its run
  AutoBackupDuration maxBackoff{0};    // default 4 h: the longest delay after failed runs
  // Randomises periodic delays. Default: DefaultAutoBackupJitter.
  std::function<AutoBackupDuration(AutoBackupDuration)> jitter;
  // Arms one-shot timers. Default: lib::BackgroundTimer().
  lib::OneShotTimer afterFunc;
  // Receives the warnings of failed runs; may be null.
  std::shared_ptr<adapters::ILoggerAdapter> log;
};

// d plus or minus a tenth of it, uniformly: 0 for d of zero or less, d
// itself below 10 ns, never below 1 ms otherwise.
AutoBackupDuration DefaultAutoBackupJitter(AutoBackupDuration d);

class AutoBackupSchedule {
 public:
  // Neither started nor stopped, not dirty, no timer armed.
  explicit AutoBackupSchedule(AutoBackupSettings settings);
  ~AutoBackupSchedule();  // Stop()
  AutoBackupSchedule(const AutoBackupSchedule&) = delete;
  AutoBackupSchedule& operator=(const AutoBackupSchedule&) = delete;

  // The first call arms the periodic timer with the start-up delay when
  // eligible; later calls, and any call after Stop, do nothing.
  void Start();
  // For good: cancels the running backup's context and every timer; a
  // timer that fires late finds the schedule stopped and does nothing.
  void Stop();
  // A library change: the run follows `debounce` after the last change.
  void MarkDirty();
  // A backup made outside the schedule covered every change: the pending
  // change run is dropped; the periodic timer keeps its time.
  void MarkClean();
  // canRun may have changed: arms the missing timers when it holds, cancels
  // the running backup and every timer when it does not.
  void NotifyEligibilityChanged();

 private:
  // Shared with the timers' callbacks, which hold it weakly, so that a
  // callback firing after the schedule is gone touches nothing.
  struct Core;
  const std::shared_ptr<Core> core_;
};

}  // namespace hollvane::features::cloud_backup
