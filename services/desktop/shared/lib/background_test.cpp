/*
 * Exercises task groups with real threads, and the replaceable starter in front of the
 * process-wide group. Promises and shared futures hold tasks at known points, so the checks on
 * running or unfinished work don't depend on scheduling; the short sleeps only widen the window in
 * which a missing join would show. The starter tests touch process-wide state: one waits on the
 * shared group, the other swaps the starter and puts it back.
 */
#include "services/desktop/shared/lib/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace hollvane::lib {
namespace {

using std::chrono::milliseconds;

TEST(BackgroundTasksTest, WaitJoinsEveryTaskAndTheTasksTheyStart) {
  BackgroundTasks tasks;
  std::atomic<int> done{0};
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(tasks.Start([&] {
      std::this_thread::sleep_for(milliseconds(5));
      // Started before the outer task returns, so Wait has to pick up tasks added while it is
      // joining: 16 outer and 16 inner tasks make 32.
      tasks.Start([&] {
        std::this_thread::sleep_for(milliseconds(5));
        done.fetch_add(1);
      });
      done.fetch_add(1);
    }));
  }
  tasks.Wait();
  EXPECT_EQ(done.load(), 32);
  EXPECT_EQ(tasks.Running(), 0);
  EXPECT_TRUE(tasks.Start([&] { done.fetch_add(1); })) << "Wait does not close the group";
  tasks.Wait();
  EXPECT_EQ(done.load(), 33);
}

TEST(BackgroundTasksTest, NoTaskOutlivesItsGroup) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // Declared outside the block because the task refers to it until the group's destructor has
  // joined.
  std::promise<void> started;
  {
    BackgroundTasks tasks;
    tasks.Start([finished, &started] {
      started.set_value();
      std::this_thread::sleep_for(milliseconds(50));
      finished->store(true);
    });
    // Makes sure the task is already running when the destructor begins, with its 50 ms sleep
    // still ahead.
    started.get_future().wait();
  }  // the destructor joins
  EXPECT_TRUE(finished->load());
  EXPECT_EQ(finished.use_count(), 1) << "the task's captures are gone too";
}

TEST(BackgroundTasksTest, ClosedGroupRefusesTasks) {
  BackgroundTasks tasks;
  tasks.Close();
  bool ran = false;
  EXPECT_FALSE(tasks.Start([&] { ran = true; }));
  tasks.Wait();
  EXPECT_FALSE(ran);
}

TEST(BackgroundTasksTest, RunningCountsUnfinishedTasks) {
  BackgroundTasks tasks;
  std::promise<void> release;
  // A shared future lets both tasks wait on one promise, each through its own copy; neither can
  // finish before set_value, so the count of 2 is exact.
  std::shared_future<void> gate = release.get_future().share();
  tasks.Start([gate] { gate.wait(); });
  tasks.Start([gate] { gate.wait(); });
  EXPECT_EQ(tasks.Running(), 2);
  release.set_value();
  tasks.Wait();
  EXPECT_EQ(tasks.Running(), 0);
}

TEST(RunInBackgroundTest, DefaultRunsInTheProcessGroupWithoutWaiting) {
  std::promise<std::pair<std::thread::id, bool>> ran;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  RunInBackground([&ran, &finished, released] {
    // Released only once the starter has returned; a starter that waited for
    // the task would time out here instead of hanging the test.
    bool in_time = released.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    ran.set_value({std::this_thread::get_id(), in_time});
    // Keeps the task unfinished after its result is delivered, so the later check of finished
    // depends on Wait joining it.
    std::this_thread::sleep_for(milliseconds(20));
    finished.store(true);
  });
  release.set_value();
  auto [id, in_time] = ran.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(in_time);
  ProcessTasks().Wait();
  EXPECT_TRUE(finished.load()) << "the process group joins the default starter's tasks";
}

TEST(RunInBackgroundTest, CanBeReplacedUnderEitherName) {
  BackgroundStarter saved = RunInBackground;
  std::vector<std::function<void()>> recorded;
  // Assigned under one name and called under the other: both refer to the same function object.
  StartInBackground = [&recorded](std::function<void()> task) { recorded.push_back(std::move(task)); };
  int ran = 0;
  RunInBackground([&ran] { ++ran; });
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(ran, 0) << "the replacement decides when the task runs";
  recorded[0]();
  EXPECT_EQ(ran, 1);
  // The replacement refers to the local vector, so the previous starter goes back before that
  // vector is destroyed.
  RunInBackground = saved;
}

}  // namespace
}  // namespace hollvane::lib
