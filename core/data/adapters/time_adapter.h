// The clock. Safe from any thread.
#pragma once

#include "core/lib/time.h"

namespace hollvane::adapters {

class ITimeAdapter {
 public:
  virtual ~ITimeAdapter() = default;
  // The current time of the system clock.
  virtual Time Now() const = 0;
};

class TimeAdapter final : public ITimeAdapter {
 public:
  Time Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace hollvane::adapters
