// A retry policy for tests of the storage providers: few attempts and no
// real waiting; every wait asked for is recorded, so a test can check the
// backoff and Retry-After without sleeping them out. Header-only, since
// the testing library sits below the adapters layer.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "core/data/adapters/storage/provider_retry.h"

namespace hollvane::testing {

struct ProviderWaits {
  std::vector<std::chrono::milliseconds> All() const {
    std::lock_guard l(mu);
    return waits;
  }
  mutable std::mutex mu;
  std::vector<std::chrono::milliseconds> waits;  // guarded by mu
};

inline constexpr int kInstantRetryAttempts = 3;

// `jitter` fixed, so that a recorded backoff is exact.
inline adapters::ProviderRetry InstantRetry(std::shared_ptr<ProviderWaits> waits = nullptr,
                                            int attempts = kInstantRetryAttempts, double jitter = 1.0) {
  adapters::ProviderRetry r;
  r.Attempts = attempts;
  r.Jitter = [jitter] { return jitter; };
  r.Wait = [waits](const Context& ctx, std::chrono::milliseconds d) -> Error {
    if (waits) {
      std::lock_guard l(waits->mu);
      waits->waits.push_back(d);
    }
    return ctx.Err();
  };
  return r;
}

}  // namespace hollvane::testing
