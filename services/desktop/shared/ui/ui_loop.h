// UiLoop: the UI thread's queue of posted tasks and its one-shot timers.
//
// Any thread may post a task or arm a timer; tasks and timer steps run only
// on the UI thread, inside RunPending, which the window's frame loop calls
// after every wake-up. Posting calls the wake function (glfwPostEmptyEvent in
// the window) so a loop blocked waiting for events runs the task at once;
// timers need no thread of their own: the loop sleeps no longer than
// TimeUntilNextTimer, so an idle window with no timer due draws nothing.
//
// Lifetime: the owner of the loop (the window host) closes it before it goes
// away. Close drops every queued task and armed timer, and from then on posts
// and timers are refused. Posters and Timer handles may outlive the loop:
// they refer to it weakly and become no-ops.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace hollvane::ui {

using UiTask = std::function<void()>;
using UiClock = std::chrono::steady_clock;
// The clock a loop arms its timers by; tests hand in a fake one.
using UiNow = std::function<UiClock::time_point()>;

namespace internal {
struct UiLoopState;
}

// A copyable handle for posting to a loop from any thread.
class UiPoster {
 public:
  UiPoster() = default;
  // False (and the task dropped) when the loop is closed or gone.
  bool Post(UiTask task) const;

 private:
  friend class UiLoop;
  explicit UiPoster(std::weak_ptr<internal::UiLoopState> state) : state_(std::move(state)) {}
  std::weak_ptr<internal::UiLoopState> state_;
};

// A one-shot timer. Destroying or resetting the handle cancels it, so a
// timer never fires for an owner that is gone. Move-only.
class Timer {
 public:
  Timer() = default;
  ~Timer() { Cancel(); }
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // True when the step had not run yet and now never will.
  bool Cancel();
  // Whether the timer is armed: not fired, not cancelled, loop still open.
  bool Pending() const;

 private:
  friend class UiLoop;
  Timer(std::weak_ptr<internal::UiLoopState> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  std::weak_ptr<internal::UiLoopState> state_;
  std::uint64_t id_ = 0;
};

class UiLoop {
 public:
  // `wake` is called from the posting thread after each post or timer; it
  // must be safe from any thread. It may be empty (tests drive the loop).
  // `now` is the clock timers are armed by (UiClock::now when empty); a
  // loop with a fake clock is driven with RunPending(its now).
  explicit UiLoop(std::function<void()> wake = {}, UiNow now = {});
  ~UiLoop();  // Close()
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  // Queues `task` for the UI thread; false when closed (the task is dropped).
  bool Post(UiTask task);
  UiPoster Poster() const;

  // Arms a one-shot timer whose step runs on the UI thread at the first
  // RunPending at or after now + delay. Negative delays count as zero. The
  // returned handle must be kept: dropping it cancels the timer. A closed
  // loop returns an empty handle and never runs the step.
  [[nodiscard]] Timer After(UiClock::duration delay, UiTask step);

  // The loop's clock.
  UiClock::time_point Now() const;

  // UI thread. Runs the tasks queued before the call, then every timer due
  // at `now`, in due order (ties in arming order). Tasks posted meanwhile
  // wait for the next call. Returns how many ran.
  int RunPending(UiClock::time_point now = UiClock::now());

  // How long the loop may sleep until the next timer is due (zero when one is
  // overdue or a task is queued); nothing when it may sleep until an event.
  std::optional<UiClock::duration> TimeUntilNextWork(UiClock::time_point now = UiClock::now()) const;

  // Drops queued tasks and armed timers and refuses new ones. Idempotent.
  void Close();
  bool Closed() const;

  // Makes this loop the one that RunOnUiThread posts to, until it is closed.
  void BindAsMain();

 private:
  friend Timer AfterOnUiThread(UiClock::duration delay, UiTask step);
  static Timer Arm(const std::shared_ptr<internal::UiLoopState>& state, UiClock::duration delay, UiTask step);

  std::shared_ptr<internal::UiLoopState> state_;
};

// The run-on-UI-thread call of the program: posts to the main window's loop
// (see UiLoop::BindAsMain). False, with the task dropped, when there is no
// open main loop: results that arrive after the window closed are dropped.
bool RunOnUiThread(UiTask task);

// A one-shot timer on the main window's loop (see UiLoop::After); an empty
// handle, and the step never run, when there is no open main loop.
[[nodiscard]] Timer AfterOnUiThread(UiClock::duration delay, UiTask step);

}  // namespace hollvane::ui

namespace hollvane::ui {

// Animation frames: a widget that moves on its own (a spinner, a running
// loading bar) asks for one more frame each frame it draws; the window draws
// continuously only while someone keeps asking. UI thread.
void RequestAnimationFrame();
// For motion that need not be smooth (an indeterminate bar or spinner): the
// next frame is wanted no later than `within` after this one, so the window
// shows life at a few frames a second instead of redrawing at the display's
// rate. Any sooner request (an animation, input) wins.
void RequestFrameWithin(UiClock::duration within);
// The frame rate of indeterminate progress indicators: five frames a second.
// Every frame redraws the whole window, in software on many machines, and
// while a scan runs these frames are most of what the window costs.
inline constexpr UiClock::duration kIndeterminateFrameInterval = std::chrono::milliseconds(200);
// The soonest next frame asked for since the last call (zero: at the next
// refresh), clearing the requests; nothing when none was asked for.
std::optional<UiClock::duration> TakeFrameRequest();
// Whether any frame was asked for since the last call; clears the requests.
bool TakeAnimationRequest();

}  // namespace hollvane::ui
