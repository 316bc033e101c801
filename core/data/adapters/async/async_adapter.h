// A one-slot operation lock that waits under a Context.
//
// Lock waits until the lock is free or the context ends; on success the
// caller holds the lock until it calls the returned unlock function, exactly
// once (further calls do nothing). Waiters are not served in any promised
// order. The lock's state outlives the adapter while an unlock function is
// held.
//
// Thread safety: any number of threads may wait at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

using UnlockFunc = std::function<void()>;

class IAsyncAdapter {
 public:
  virtual ~IAsyncAdapter() = default;
  // The unlock function, or the context's own error (cancelled or deadline
  // exceeded) without the lock. A context that has ended already fails at
  // once, even when the lock is free.
  virtual Result<UnlockFunc> Lock(const Context& ctx) = 0;
};

class AsyncAdapter final : public IAsyncAdapter {
 public:
  AsyncAdapter();
  Result<UnlockFunc> Lock(const Context& ctx) override;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

std::shared_ptr<IAsyncAdapter> NewAsyncAdapter();

}  // namespace hollvane::adapters
