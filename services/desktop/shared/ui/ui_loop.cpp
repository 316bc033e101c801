#include "services/desktop/shared/ui/ui_loop.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace hollvane::ui {
namespace internal {

struct UiLoopState {
  std::function<void()> wake;  // constant after construction
  UiNow now;                   // constant after construction; empty: UiClock::now

  mutable std::mutex mu;
  bool closed = false;                       // guarded by mu
  std::deque<UiTask> tasks;                  // guarded by mu
  std::uint64_t next_timer = 1;              // guarded by mu
  // Due time and arming order, so ties fire first-armed first.
  std::map<std::pair<UiClock::time_point, std::uint64_t>, UiTask> timers;  // guarded by mu
  std::map<std::uint64_t, UiClock::time_point> due_of;                     // guarded by mu

  bool Post(UiTask task) {
    std::lock_guard<std::mutex> lock(mu);
    if (closed) return false;
    tasks.push_back(std::move(task));
    // Woken under the lock: once Close has returned, no wake can reach a
    // window that its owner is tearing down.
    if (wake) wake();
    return true;
  }

  bool CancelTimer(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = due_of.find(id);
    if (it == due_of.end()) return false;
    timers.erase({it->second, id});
    due_of.erase(it);
    return true;
  }

  bool TimerPending(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(mu);
    return due_of.count(id) != 0;
  }
};

}  // namespace internal

namespace {

std::mutex g_main_mu;
std::weak_ptr<internal::UiLoopState> g_main;  // guarded by g_main_mu

}  // namespace

bool UiPoster::Post(UiTask task) const {
  auto state = state_.lock();
  return state ? state->Post(std::move(task)) : false;
}

Timer::Timer(Timer&& other) noexcept : state_(std::move(other.state_)), id_(other.id_) { other.id_ = 0; }

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    Cancel();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

bool Timer::Cancel() {
  if (id_ == 0) return false;
  auto state = state_.lock();
  const std::uint64_t id = id_;
  id_ = 0;
  state_.reset();
  return state ? state->CancelTimer(id) : false;
}

bool Timer::Pending() const {
  auto state = state_.lock();
  return state && id_ != 0 && state->TimerPending(id_);
}

UiLoop::UiLoop(std::function<void()> wake, UiNow now) : state_(std::make_shared<internal::UiLoopState>()) {
  state_->wake = std::move(wake);
  state_->now = std::move(now);
}

UiClock::time_point UiLoop::Now() const { return state_->now ? state_->now() : UiClock::now(); }

UiLoop::~UiLoop() { Close(); }

bool UiLoop::Post(UiTask task) { return state_->Post(std::move(task)); }

UiPoster UiLoop::Poster() const { return UiPoster(state_); }

Timer UiLoop::Arm(const std::shared_ptr<internal::UiLoopState>& state, UiClock::duration delay, UiTask step) {
  if (delay < UiClock::duration::zero()) delay = UiClock::duration::zero();
  const UiClock::time_point now = state->now ? state->now() : UiClock::now();
  std::lock_guard<std::mutex> lock(state->mu);
  if (state->closed) return Timer();
  const std::uint64_t id = state->next_timer++;
  const UiClock::time_point due = now + delay;
  state->timers.emplace(std::make_pair(due, id), std::move(step));
  state->due_of.emplace(id, due);
  // A loop asleep until a later deadline must recompute how long to wait.
  if (state->wake) state->wake();
  return Timer(state, id);
}

Timer UiLoop::After(UiClock::duration delay, UiTask step) { return Arm(state_, delay, std::move(step)); }

int UiLoop::RunPending(UiClock::time_point now) {
  std::deque<UiTask> tasks;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->closed) return 0;
    tasks.swap(state_->tasks);
  }
  int ran = 0;
  for (UiTask& t : tasks) {
    if (t) t();
    ++ran;
  }
  // Timers one at a time: a step may cancel or arm others, or close the loop.
  for (;;) {
    UiTask step;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if (state_->closed || state_->timers.empty()) break;
      auto it = state_->timers.begin();
      if (it->first.first > now) break;
      step = std::move(it->second);
      state_->due_of.erase(it->first.second);
      state_->timers.erase(it);
    }
    if (step) step();
    ++ran;
  }
  return ran;
}

std::optional<UiClock::duration> UiLoop::TimeUntilNextWork(UiClock::time_point now) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->closed) return std::nullopt;
  if (!state_->tasks.empty()) return UiClock::duration::zero();
  if (state_->timers.empty()) return std::nullopt;
  const UiClock::time_point due = state_->timers.begin()->first.first;
  return due <= now ? UiClock::duration::zero() : due - now;
}

void UiLoop::Close() {
  std::deque<UiTask> tasks;
  std::map<std::pair<UiClock::time_point, std::uint64_t>, UiTask> timers;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->closed = true;
    tasks.swap(state_->tasks);
    timers.swap(state_->timers);
    state_->due_of.clear();
  }
  // The dropped tasks are destroyed here, outside the lock: their captures
  // may own things whose destructors post again (and are refused).
  tasks.clear();
  timers.clear();
}

bool UiLoop::Closed() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->closed;
}

void UiLoop::BindAsMain() {
  std::lock_guard<std::mutex> lock(g_main_mu);
  g_main = state_;
}

bool RunOnUiThread(UiTask task) {
  std::shared_ptr<internal::UiLoopState> state;
  {
    std::lock_guard<std::mutex> lock(g_main_mu);
    state = g_main.lock();
  }
  return state ? state->Post(std::move(task)) : false;
}

Timer AfterOnUiThread(UiClock::duration delay, UiTask step) {
  std::shared_ptr<internal::UiLoopState> state;
  {
    std::lock_guard<std::mutex> lock(g_main_mu);
    state = g_main.lock();
  }
  return state ? UiLoop::Arm(state, delay, std::move(step)) : Timer();
}

}  // namespace hollvane::ui

namespace hollvane::ui {
namespace {
std::optional<UiClock::duration> g_frame_request;  // UI thread only
}  // namespace

void RequestAnimationFrame() { RequestFrameWithin(UiClock::duration::zero()); }

void RequestFrameWithin(UiClock::duration within) {
  within = std::max(within, UiClock::duration::zero());
  if (!g_frame_request || within < *g_frame_request) g_frame_request = within;
}

std::optional<UiClock::duration> TakeFrameRequest() { return std::exchange(g_frame_request, std::nullopt); }

bool TakeAnimationRequest() { return TakeFrameRequest().has_value(); }

}  // namespace hollvane::ui
