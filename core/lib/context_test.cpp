/*
 * Exercises contexts through their public calls: cancellation down a chain, deadlines, sleeping,
 * callbacks and carried values. Each test builds its own contexts, so the order of the tests does
 * not matter. The 10 s and 30 s sleeps should end after about 20 ms, so a missed wakeup shows as a
 * long wait.
 */
#include "core/lib/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace hollvane {
namespace {

using namespace std::chrono_literals;
using context_errors::ErrCanceled;
using context_errors::ErrDeadlineExceeded;

TEST(Context, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Deadline());
  EXPECT_FALSE(ctx.SleepFor(1ms));
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = Context().WithCancel();
  auto [child, cancel_child] = parent.WithCancel();
  auto [grandchild, cancel_grandchild] = child.WithTimeout(1h);
  cancel_child();
  EXPECT_FALSE(parent.Err());
  EXPECT_EQ(child.Err(), ErrCanceled);
  // The cancellation arrives through the callback that WithTimeout() registered on child, long
  // before the 1 h is up.
  EXPECT_EQ(grandchild.Err(), ErrCanceled);
  EXPECT_EQ(child.Err().Message(), "context canceled");
  cancel_parent();
  EXPECT_EQ(parent.Err(), ErrCanceled);
}

TEST(Context, DeadlineEndsTheContext) {
  auto [ctx, cancel] = Context().WithTimeout(20ms);
  EXPECT_FALSE(ctx.Err());
  EXPECT_EQ(ctx.SleepFor(10s), ErrDeadlineExceeded);
  EXPECT_EQ(ctx.Err().Message(), "context deadline exceeded");
  // A child cannot outlive its parent's deadline.
  auto [child, cancel_child] = ctx.WithTimeout(1h);
  EXPECT_EQ(child.Err(), ErrDeadlineExceeded);
}

TEST(Context, SleepWakesOnCancel) {
  auto [ctx, cancel] = Context().WithCancel();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  EXPECT_EQ(ctx.SleepFor(30s), ErrCanceled);
  t.join();
}

TEST(Context, OnCancelRunsOnceAndUnregisters) {
  auto [ctx, cancel] = Context().WithCancel();
  std::atomic<int> runs{0};
  {
    auto reg = ctx.OnCancel([&] { ++runs; });
    auto gone = ctx.OnCancel([&] { runs += 100; });
    // If this left the callback registered, runs would reach 101 instead of 1.
    gone.Reset();
    cancel();
    cancel();
  }
  EXPECT_EQ(runs, 1);
  // The context is already cancelled, so the callback runs inside OnCancel() itself.
  auto late = ctx.OnCancel([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(Context, WithoutCancelKeepsValuesOnly) {
  // Only the address serves as the key; the stored 0 plays no part in the lookup.
  static const int key = 0;
  auto [ctx, cancel] = Context().WithValue(&key, std::make_shared<int>(5)).WithTimeout(1ms);
  // Ends the context before detaching, to show that a context derived from an ended one can still
  // be live.
  cancel();
  Context detached = ctx.WithoutCancel();
  EXPECT_FALSE(detached.Err());
  ASSERT_NE(detached.Value(&key), nullptr);
  EXPECT_EQ(*static_cast<const int*>(detached.Value(&key).get()), 5);
}

}  // namespace
}  // namespace hollvane
