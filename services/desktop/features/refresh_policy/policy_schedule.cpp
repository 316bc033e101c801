#include "services/desktop/features/refresh_policy/policy_schedule.h"

#include <mutex>

#include "core/lib/context.h"
#include "services/desktop/shared/lib/background.h"

namespace hollvane::features::refresh_policy {

struct PolicySchedule::Core : std::enable_shared_from_this<Core> {
  Core(std::shared_ptr<usecases::IClientPolicyRefreshUseCase> refresh,
       std::shared_ptr<usecases::IClientStateReadUseCase> state, std::shared_ptr<adapters::ILoggerAdapter> log,
       lib::OneShotTimer timer)
      : refresh(std::move(refresh)), state(std::move(state)), log(std::move(log)), timer(std::move(timer)) {}

  // Starts a run unless the schedule stopped.
  void Launch() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (stopped) return;
    }
    lib::StartInBackground([self = shared_from_this()] { self->Run(); });
  }

  void Run() {
    const Context ctx = Context::Background();
    if (Error err = refresh->Execute(ctx)) log->Warn("client policy", {{"err", err}});
    usecases::ClientState read_state;
    if (Result<usecases::ClientState> read = state->Execute(ctx); read.ok()) {
      read_state = *read;
    } else {
      // Counted as allowed: the next try comes in a day, and the refused
      // streak starts over.
      log->Warn("client state", {{"err", read.error()}});
    }

    std::lock_guard<std::mutex> lock(mu);
    if (stopped) return;
    const std::chrono::nanoseconds delay = usecases::ClientPolicyDelay(read_state.UpdateRequired, refused);
    refused = read_state.UpdateRequired ? refused + 1 : 0;
    if (cancel) cancel();
    cancel = timer(delay, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->Launch();
    });
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mu);
    stopped = true;
    if (cancel) cancel();
    cancel = nullptr;
  }

  const std::shared_ptr<usecases::IClientPolicyRefreshUseCase> refresh;  // constant after construction
  const std::shared_ptr<usecases::IClientStateReadUseCase> state;        // constant after construction
  const std::shared_ptr<adapters::ILoggerAdapter> log;                   // constant after construction
  const lib::OneShotTimer timer;                                              // constant after construction

  std::mutex mu;
  bool started = false;          // guarded by mu; never cleared
  bool stopped = false;          // guarded by mu; never cleared
  lib::TimerCancel cancel;            // guarded by mu: the armed timer, or none
  int refused = 0;               // guarded by mu: consecutive runs that found an update required
};

PolicySchedule::PolicySchedule(std::shared_ptr<usecases::IClientPolicyRefreshUseCase> refresh,
                               std::shared_ptr<usecases::IClientStateReadUseCase> state,
                               std::shared_ptr<adapters::ILoggerAdapter> log, lib::OneShotTimer timer)
    : core_(std::make_shared<Core>(std::move(refresh), std::move(state), std::move(log), std::move(timer))) {}

PolicySchedule::~PolicySchedule() { Stop(); }

void PolicySchedule::Start() {
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->started) return;
    core_->started = true;
  }
  core_->Launch();
}

void PolicySchedule::Stop() { core_->Stop(); }

}  // namespace hollvane::features::refresh_policy
