// One-shot timers for long-lived background schedules (the client-policy
// refresh, the network notice's reload). Schedules take the timer as a
// value, so tests arm them into a list and fire them by hand.
#pragma once

#include <chrono>
#include <functional>

namespace hollvane::lib {

// Cancels an armed timer; its callback then never runs. Callable more than
// once and after the timer fired.
using TimerCancel = std::function<void()>;
// Arms a one-shot timer that calls `fire` once after `delay`, on a thread of
// the timer's own choosing and never from inside the arming call.
using OneShotTimer = std::function<TimerCancel(std::chrono::nanoseconds delay, std::function<void()> fire)>;

// The program's timer: a background task (StartInBackground) that sleeps
// until the delay passed or the timer was cancelled. A schedule cancels its
// timer before the process's background tasks are joined at exit.
OneShotTimer BackgroundTimer();

}  // namespace hollvane::lib
