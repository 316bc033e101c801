/*
 * Exercises the UI loop without a window: the tests post tasks and arm timers, then call
 * RunPending themselves, so the test's own thread plays the UI thread. Due times are reached by
 * passing RunPending a time in the future, or by a fake clock, never by sleeping. The main-loop
 * binding and the pending frame request are process-wide state, so the tests that use them begin
 * by checking or clearing what is there.
 */
#include "services/desktop/shared/ui/ui_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace hollvane::ui {
namespace {

using std::chrono::milliseconds;

TEST(UiLoopTest, PostedTasksRunOnRunPendingInOrderAndWakeTheLoop) {
  std::atomic<int> wakes{0};
  UiLoop loop([&] { wakes.fetch_add(1); });
  std::vector<int> ran;
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each value carries its poster and position: thread 2's eighth task pushes 2007. The vector
      // needs no lock because the steps run only later, inside RunPending on this thread.
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(loop.Post([&ran, t, i] { ran.push_back(t * 1000 + i); }));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(ran.empty()) << "nothing runs off the UI thread";
  EXPECT_EQ(loop.RunPending(), kThreads * kEach);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kEach));
  // Per poster, in posting order.
  std::vector<int> last(kThreads, -1);
  // Threads may interleave freely, so order is checked per poster: 2007 splits into poster 2 and
  // position 7, which must exceed the last position seen from poster 2. This holds while kEach
  // stays below 1000.
  for (int v : ran) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  EXPECT_EQ(wakes.load(), kThreads * kEach);
}

TEST(UiLoopTest, TaskPostedWhileRunningWaitsForTheNextRound) {
  UiLoop loop;
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    // RunPending swaps the queue out before running it, so this post lands in the fresh queue;
    // otherwise the call would never return.
    loop.Post(again);
  };
  loop.Post(again);
  EXPECT_EQ(loop.RunPending(), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(loop.TimeUntilNextWork(), UiClock::duration::zero());
  EXPECT_EQ(loop.RunPending(), 1);
  EXPECT_EQ(runs, 2);
}

TEST(UiLoopTest, ClosedLoopRefusesAndDropsWork) {
  UiLoop loop;
  int ran = 0;
  auto owned = std::make_shared<int>(1);
  // The task holds a second reference to the int, so the count falls back to 1 only if Close
  // destroys the task itself.
  loop.Post([&, owned] { ++ran; });
  Timer timer = loop.After(milliseconds(0), [&] { ++ran; });
  loop.Close();
  EXPECT_EQ(owned.use_count(), 1) << "queued tasks are destroyed at Close";
  EXPECT_FALSE(loop.Post([&] { ++ran; }));
  Timer late = loop.After(milliseconds(0), [&] { ++ran; });
  EXPECT_FALSE(late.Pending());
  EXPECT_FALSE(timer.Pending());
  // An hour ahead, any surviving timer would be due, so a zero shows that nothing was left to run.
  EXPECT_EQ(loop.RunPending(UiClock::now() + std::chrono::hours(1)), 0);
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(loop.TimeUntilNextWork().has_value());
  loop.Close();  // idempotent
}

TEST(UiLoopTest, TimersFireWhenDueInDueOrder) {
  UiLoop loop;
  std::vector<std::string> fired;
  Timer late = loop.After(milliseconds(300), [&] { fired.push_back("late"); });
  Timer early = loop.After(milliseconds(100), [&] { fired.push_back("early"); });
  Timer tie = loop.After(milliseconds(100), [&] { fired.push_back("tie"); });
  Timer negative = loop.After(milliseconds(-50), [&] { fired.push_back("now"); });
  // Taken after arming, so the negative delay, clamped to zero, is already due at this instant.
  const UiClock::time_point start = UiClock::now();

  EXPECT_EQ(loop.RunPending(start), 1);
  EXPECT_EQ(fired, std::vector<std::string>{"now"});
  const auto wait = loop.TimeUntilNextWork(start);
  ASSERT_TRUE(wait.has_value());
  // The early timer was armed slightly before start, so the wait is a little under 100 ms; the
  // lower bound leaves slack for a slow machine.
  EXPECT_GT(*wait, milliseconds(50));
  EXPECT_LE(*wait, milliseconds(100));

  EXPECT_EQ(loop.RunPending(start + milliseconds(200)), 2);
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "early", "tie"}));
  EXPECT_TRUE(late.Pending());
  EXPECT_FALSE(early.Pending());
  EXPECT_EQ(loop.RunPending(start + milliseconds(1000)), 1);
  EXPECT_EQ(fired.back(), "late");
  EXPECT_FALSE(loop.TimeUntilNextWork(start + milliseconds(1000)).has_value()) << "idle: wait for events";
}

TEST(UiLoopTest, DroppingTheHandleCancelsTheTimer) {
  UiLoop loop;
  int fired = 0;
  {
    struct Owner {
      Timer hide;
    } owner;
    owner.hide = loop.After(milliseconds(10), [&] { ++fired; });
    EXPECT_TRUE(owner.hide.Pending());
  }  // the owner goes away before the timer is due
  EXPECT_EQ(loop.RunPending(UiClock::now() + std::chrono::seconds(1)), 0);
  EXPECT_EQ(fired, 0);

  Timer a = loop.After(milliseconds(10), [&] { ++fired; });
  Timer b = std::move(a);
  EXPECT_FALSE(a.Pending());
  EXPECT_TRUE(b.Pending());
  // The new timer is armed first, then the assignment cancels the one b held. A total of 10 rather
  // than 11 proves the old step never ran.
  b = loop.After(milliseconds(10), [&] { fired += 10; });  // replacing cancels the first
  loop.RunPending(UiClock::now() + std::chrono::seconds(1));
  EXPECT_EQ(fired, 10);
  EXPECT_FALSE(b.Cancel()) << "already fired";
}

TEST(UiLoopTest, StepsMayArmAndCancelOtherTimers) {
  UiLoop loop;
  std::vector<int> fired;
  Timer second;
  Timer third = loop.After(milliseconds(5), [&] { fired.push_back(3); });
  Timer first = loop.After(milliseconds(1), [&] {
    fired.push_back(1);
    third.Cancel();
    // The handle goes into a variable outside the step, since a local one would cancel the timer
    // on return. The new timer is due at once and RunPending looks at the timers afresh after each
    // step, so it fires within the same call.
    second = loop.After(milliseconds(0), [&] { fired.push_back(2); });
  });
  loop.RunPending(UiClock::now() + std::chrono::seconds(1));
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST(UiLoopTest, HandlesOutliveTheLoopSafely) {
  UiPoster poster;
  Timer timer;
  {
    UiLoop loop;
    poster = loop.Poster();
    timer = loop.After(milliseconds(10), [] {});
    EXPECT_TRUE(poster.Post([] {}));
  }
  // The loop's state is gone with the loop, so the weak references held by the handles no longer
  // lock.
  EXPECT_FALSE(poster.Post([] {}));
  EXPECT_FALSE(timer.Pending());
  EXPECT_FALSE(timer.Cancel());
  std::thread late([&] { EXPECT_FALSE(poster.Post([] {})); });
  late.join();
}

TEST(UiLoopTest, RunOnUiThreadGoesToTheBoundMainLoopOnly) {
  EXPECT_FALSE(RunOnUiThread([] {})) << "no window yet";
  int ran = 0;
  {
    UiLoop loop;
    loop.BindAsMain();
    std::thread worker([&] { EXPECT_TRUE(RunOnUiThread([&] { ++ran; })); });
    worker.join();
    EXPECT_EQ(ran, 0);
    loop.RunPending();
    EXPECT_EQ(ran, 1);
    loop.Close();
    // Here the state still exists and its closed flag refuses the post; after the scope ends, the
    // main-loop reference has expired instead.
    EXPECT_FALSE(RunOnUiThread([&] { ++ran; })) << "after the window closed results are dropped";
  }
  EXPECT_FALSE(RunOnUiThread([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST(UiLoopTest, TimersOnTheMainLoopFollowItsClock) {
  EXPECT_FALSE(AfterOnUiThread(std::chrono::seconds(1), [] {}).Pending()) << "no main loop: no timer";
  UiClock::time_point now = UiClock::time_point{} + std::chrono::hours(5);
  // The clock reads the variable by reference, so advancing it moves the loop's time.
  UiLoop loop({}, [&now] { return now; });
  loop.BindAsMain();
  EXPECT_EQ(loop.Now(), now);
  int fired = 0;
  Timer t = AfterOnUiThread(std::chrono::milliseconds(600), [&] { ++fired; });
  EXPECT_TRUE(t.Pending());
  // The timer is due at 5 h + 600 ms: at 599 ms it must wait 1 ms more, and at exactly 600 ms it
  // fires, as the due time itself counts.
  now += std::chrono::milliseconds(599);
  loop.RunPending(now);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(loop.TimeUntilNextWork(now), std::chrono::milliseconds(1));
  now += std::chrono::milliseconds(1);
  loop.RunPending(now);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(t.Pending());
  Timer dropped = AfterOnUiThread(std::chrono::milliseconds(1), [&] { ++fired; });
  dropped.Cancel();
  now += std::chrono::seconds(1);
  loop.RunPending(now);
  EXPECT_EQ(fired, 1) << "a cancelled timer never fires";
}

TEST(UiLoopTest, AnimationRequestsAreTakenOnce) {
  (void)TakeAnimationRequest();  // whatever frames earlier tests asked for
  EXPECT_FALSE(TakeAnimationRequest());
  RequestAnimationFrame();
  // Both requests share one slot, so a single take clears them.
  RequestAnimationFrame();
  EXPECT_TRUE(TakeAnimationRequest());
  EXPECT_FALSE(TakeAnimationRequest());
}

// The soonest frame asked for wins, whoever asked first; an animation's
// request is the next refresh.
TEST(UiLoopTest, TheSoonestFrameRequestWins) {
  using std::chrono::milliseconds;
  (void)TakeFrameRequest();
  EXPECT_EQ(TakeFrameRequest(), std::nullopt);
  RequestFrameWithin(milliseconds(200));
  RequestFrameWithin(milliseconds(120));
  // Only a shorter wait replaces the stored one: 200 gives way to 120, and 300 is ignored.
  RequestFrameWithin(milliseconds(300));
  EXPECT_EQ(TakeFrameRequest(), std::optional<UiClock::duration>(milliseconds(120)));
  EXPECT_EQ(TakeFrameRequest(), std::nullopt) << "taken once";
  RequestFrameWithin(milliseconds(200));
  RequestAnimationFrame();
  EXPECT_EQ(TakeFrameRequest(), std::optional<UiClock::duration>(UiClock::duration::zero()));
  RequestFrameWithin(milliseconds(-5));
  EXPECT_EQ(TakeFrameRequest(), std::optional<UiClock::duration>(UiClock::duration::zero())) << "no negative wait";
}

}  // namespace
}  // namespace hollvane::ui
