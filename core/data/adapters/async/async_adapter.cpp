#include "core/data/adapters/async/async_adapter.h"

#include <atomic>

namespace hollvane::adapters {

struct AsyncAdapter::Slot {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;  // guarded by mu
};

AsyncAdapter::AsyncAdapter() : slot_(std::make_shared<Slot>()) {}

Result<UnlockFunc> AsyncAdapter::Lock(const Context& ctx) {
  if (Error err = ctx.Err()) return err;
  std::shared_ptr<Slot> slot = slot_;
  // Registered before taking the lock: the callback runs at once when the
  // context is already cancelled, and it takes the lock itself so that a
  // waiter cannot miss the wake-up between its check and its wait.
  Context::Registration wake = ctx.OnCancel([slot] {
    { std::lock_guard<std::mutex> lock(slot->mu); }
    slot->cv.notify_all();
  });
  const std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
  std::unique_lock<std::mutex> lock(slot->mu);
  for (;;) {
    // Checked again after winning too: a context that ended meanwhile
    // leaves the lock free.
    if (Error err = ctx.Err()) return err;
    if (!slot->held) break;
    if (deadline) {
      slot->cv.wait_until(lock, *deadline);
    } else {
      slot->cv.wait(lock);
    }
  }
  slot->held = true;
  auto done = std::make_shared<std::atomic<bool>>(false);
  return UnlockFunc([slot, done] {
    if (done->exchange(true)) return;
    {
      std::lock_guard<std::mutex> lock(slot->mu);
      slot->held = false;
    }
    // Every waiter looks again: one whose context ended leaves without
    // taking the lock, and must not swallow the wake-up of the others.
    slot->cv.notify_all();
  });
}

std::shared_ptr<IAsyncAdapter> NewAsyncAdapter() { return std::make_shared<AsyncAdapter>(); }

}  // namespace hollvane::adapters
