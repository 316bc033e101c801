// A clock for tests that moves only when told. Safe from any thread.
#pragma once

#include <chrono>
#include <mutex>

#include "core/data/adapters/time_adapter.h"

namespace hollvane::testing {

class ManualClock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  Time now_ = FromUnixSeconds(1700000000);  // guarded by mu_
};

}  // namespace hollvane::testing
