// One-shot timers for tests of background schedules: each armed timer is
// kept with its delay, and the test fires it by hand instead of waiting.
// Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "services/desktop/shared/lib/one_shot_timer.h"

namespace hollvane::testing {

// Timers armed by a schedule (lib::OneShotTimer), fired by the test.
class HandFiredTimers {
 public:
  lib::OneShotTimer Func() {
    return [this](std::chrono::nanoseconds delay, std::function<void()> fire) -> lib::TimerCancel {
      std::lock_guard<std::mutex> lock(mu_);
      armed_.push_back({delay, std::move(fire), std::make_shared<bool>(false), false});
      auto cancelled = armed_.back().cancelled;
      return [this, cancelled] {
        std::lock_guard<std::mutex> inner(mu_);
        *cancelled = true;
      };
    };
  }
  bool WaitArmed(size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (Armed() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  size_t Armed() {
    std::lock_guard<std::mutex> lock(mu_);
    return armed_.size();
  }
  // Fires the latest timer, as its delay passing would.
  void FireLatest() {
    std::function<void()> fire;
    {
      std::lock_guard<std::mutex> lock(mu_);
      fire = armed_.back().fire;
      armed_.back().fired = true;
    }
    fire();
  }
  // Fires the i-th timer armed (from 0), cancelled or not: a cancel racing
  // the timer's expiry may come too late to stop it.
  void Fire(size_t i) {
    std::function<void()> fire;
    {
      std::lock_guard<std::mutex> lock(mu_);
      fire = armed_.at(i).fire;
      armed_.at(i).fired = true;
    }
    fire();
  }
  // Neither cancelled nor fired yet.
  bool IsLive(size_t i) {
    std::lock_guard<std::mutex> lock(mu_);
    return !*armed_.at(i).cancelled && !armed_.at(i).fired;
  }
  std::vector<std::chrono::nanoseconds> Delays() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::chrono::nanoseconds> out;
    for (auto& a : armed_) out.push_back(a.delay);
    return out;
  }
  // Timers not cancelled (the one a run replaced is cancelled).
  size_t Live() {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (auto& a : armed_) n += *a.cancelled ? 0 : 1;
    return n;
  }

 private:
  struct Entry {
    std::chrono::nanoseconds delay;
    std::function<void()> fire;
    std::shared_ptr<bool> cancelled;  // guarded by mu_
    bool fired;                       // guarded by mu_
  };
  std::mutex mu_;
  std::vector<Entry> armed_;  // guarded by mu_
};

}  // namespace hollvane::testing
