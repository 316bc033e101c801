/*
 * Exercises a task group with real threads, then the replaceable start function that normally
 * feeds the process-wide group. Promises and futures fix the order where a test depends on it; the
 * short sleeps only keep tasks busy long enough for a missing join to show.
 */
#include "services/desktop/shared/ui/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace hollvane::ui {
namespace {

using std::chrono::milliseconds;

TEST(BackgroundTasksTest, WaitJoinsEveryTaskAndTheTasksTheyStart) {
  BackgroundTasks tasks;
  std::atomic<int> done{0};
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(tasks.Start([&] {
      std::this_thread::sleep_for(milliseconds(5));
      // Started from inside a task, usually while Wait is already joining, so Wait has to pick up
      // late entries: 16 outer and 16 inner tasks make 32.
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
  std::promise<void> started;
  {
    BackgroundTasks tasks;
    tasks.Start([finished, &started] {
      started.set_value();
      std::this_thread::sleep_for(milliseconds(50));
      finished->store(true);
    });
    // Makes sure the task is running before the scope ends, so the destructor meets live work.
    started.get_future().wait();
  }  // the destructor joins
  EXPECT_TRUE(finished->load());
  // Only the local pointer is left, so the group destroyed the callable as well.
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
  // A shared future can be copied into both tasks, and one set_value releases them together.
  // Neither can finish earlier, so the count of 2 is certain.
  std::shared_future<void> gate = release.get_future().share();
  tasks.Start([gate] { gate.wait(); });
  tasks.Start([gate] { gate.wait(); });
  EXPECT_EQ(tasks.Running(), 2);
  release.set_value();
  tasks.Wait();
  EXPECT_EQ(tasks.Running(), 0);
}

TEST(StartInBackgroundTest, ReplaceableAndRestorable) {
  std::vector<std::function<void()>> recorded;
  StartFunc previous = SetStartInBackground([&](std::function<void()> f) { recorded.push_back(std::move(f)); });
  EXPECT_FALSE(previous) << "the default is in place at start";
  int ran = 0;
  StartInBackground([&] { ++ran; });
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(ran, 0);
  recorded[0]();
  EXPECT_EQ(ran, 1);

  // The recording function refers to a local vector, so it must be replaced before the test
  // returns.
  SetStartInBackground(nullptr);
  // Atomic because the default runs the task on another thread, unlike the inline call above.
  std::atomic<bool> default_ran{false};
  StartInBackground([&] { default_ran.store(true); });
  ProcessTasks().Wait();
  EXPECT_TRUE(default_ran.load()) << "the default runs the task in the process group";
}

}  // namespace
}  // namespace hollvane::ui
