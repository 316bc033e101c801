// PolicySchedule keeps the client policy fresh while an account is signed
// in: each run refreshes the policy, reads the client state and arms one
// timer for the next run (ClientPolicyDelay: 24 h while this version is
// allowed, 1 h doubling up to 24 h while it is refused).
//
// One schedule serves the whole process. The library may be locked and
// opened again any number of times, and the account wiring asks for the
// schedule each time an account shows as signed in; only the first Start
// starts runs, so there is never more than one chain of refreshes. Stop ends
// the chain for good, at exit, before the database closes.
//
// Thread safety: Start and Stop from any thread. Runs execute on background
// tasks (lib::StartInBackground); the lock is never held across a run's
// requests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/usecases/account/client_policy_use_cases.h"
#include "services/desktop/shared/lib/one_shot_timer.h"

namespace hollvane::features::refresh_policy {

class PolicySchedule {
 public:
  PolicySchedule(std::shared_ptr<usecases::IClientPolicyRefreshUseCase> refresh,
                 std::shared_ptr<usecases::IClientStateReadUseCase> state,
                 std::shared_ptr<adapters::ILoggerAdapter> log, lib::OneShotTimer timer = lib::BackgroundTimer());
  ~PolicySchedule();  // Stop()
  PolicySchedule(const PolicySchedule&) = delete;
  PolicySchedule& operator=(const PolicySchedule&) = delete;

  // The first call starts one run on a background task; later calls, also
  // after Stop, do nothing.
  void Start();
  // Cancels the pending timer; no run starts afterwards. A run under way
  // is a background task like any other (joined with them at exit) and
  // arms nothing.
  void Stop();

 private:
  // The schedule's state, shared with its runs and its timer's callback so
  // that a callback racing Stop never outlives what it touches.
  struct Core;
  const std::shared_ptr<Core> core_;
};

}  // namespace hollvane::features::refresh_policy
