/*
 * Drives the one-slot lock through its ways out: a free slot, a context that ended before the
 * call, a deadline or a cancel during the wait, and a repeated unlock. Each test makes its own
 * lock, so no state passes between them. The last one runs eight threads against a single lock and
 * counts overlaps.
 */
#include "core/data/adapters/async/async_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;

TEST(AsyncAdapterTest, AnEndedContextFailsAtOnceAndLeavesTheLockFree) {
  AsyncAdapter lock;
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  Result<UnlockFunc> r = lock.Lock(ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), context_errors::ErrCanceled);

  // The timeout turns a slot left held by the cancelled call into a failed assertion instead of a
  // test that hangs.
  auto [short_ctx, stop] = Context::Background().WithTimeout(100ms);
  Result<UnlockFunc> free = lock.Lock(short_ctx);
  ASSERT_TRUE(free.ok()) << "the cancelled call must not have taken the lock";
  (*free)();
  stop();
}

TEST(AsyncAdapterTest, AWaiterGivesUpAtItsDeadlineAndTheNextLockSucceedsAfterUnlock) {
  AsyncAdapter lock;
  Result<UnlockFunc> held = lock.Lock(Context::Background());
  ASSERT_TRUE(held.ok());

  auto [ctx, stop] = Context::Background().WithTimeout(100ms);
  const auto start = std::chrono::steady_clock::now();
  Result<UnlockFunc> waited = lock.Lock(ctx);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), context_errors::ErrDeadlineExceeded);
  stop();

  (*held)();
  Result<UnlockFunc> next = lock.Lock(Context::Background());
  ASSERT_TRUE(next.ok());
  (*next)();
}

TEST(AsyncAdapterTest, CancellingAWaiterWakesIt) {
  AsyncAdapter lock;
  Result<UnlockFunc> held = lock.Lock(Context::Background());
  ASSERT_TRUE(held.ok());
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The sleep makes it likely that the main thread is already waiting when cancel runs. If it is
  // not, Lock still returns the same error, so the result does not depend on the timing.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  Result<UnlockFunc> waited = lock.Lock(ctx);
  canceller.join();
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), context_errors::ErrCanceled);
  (*held)();
}

TEST(AsyncAdapterTest, ASecondUnlockDoesNotReleaseSomeoneElsesHold) {
  AsyncAdapter lock;
  Result<UnlockFunc> first = lock.Lock(Context::Background());
  ASSERT_TRUE(first.ok());
  (*first)();
  Result<UnlockFunc> second = lock.Lock(Context::Background());
  ASSERT_TRUE(second.ok());
  (*first)();  // a stale unlock
  // The slot is held and nobody will free it during this call, so a Lock without a deadline would
  // never return.
  auto [ctx, stop] = Context::Background().WithTimeout(50ms);
  EXPECT_FALSE(lock.Lock(ctx).ok()) << "the lock must still be held by the second caller";
  stop();
  (*second)();
}

TEST(AsyncAdapterTest, HoldersExcludeEachOther) {
  auto lock = NewAsyncAdapter();
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Some waiters give up early; they must not disturb the others.
        auto [ctx, stop] = Context::Background().WithTimeout(t % 2 == 0 ? std::chrono::milliseconds(1) : 10s);
        Result<UnlockFunc> r = lock->Lock(ctx);
        // The context bounds only the wait, so ending it here does not give up a lock already won.
        stop();
        if (!r.ok()) continue;
        // fetch_add returns the previous value: anything but 0 means another thread is between
        // this line and the fetch_sub.
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(50us);
        inside.fetch_sub(1);
        ++done;
        (*r)();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Odd t, four of the eight threads, waits up to 10 s: 4 * 50 = 200 holds. The 1 ms callers may
  // add to that, hence no exact count.
  EXPECT_GE(done.load(), 200) << "every patient caller got the lock";
}

}  // namespace
}  // namespace hollvane::adapters
