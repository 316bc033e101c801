#include "services/desktop/shared/lib/background.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace hollvane::lib {
namespace {

TEST(RunInBackground, RunsOnAnotherThreadWithoutWaiting) {
  std::promise<std::pair<std::thread::id, bool>> ran;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  RunInBackground([&ran, released] {
    // Released only once the starter has returned; a starter that waited for
    // the task would time out here instead of hanging the test.
    bool in_time = released.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    ran.set_value({std::this_thread::get_id(), in_time});
  });
  release.set_value();
  auto [id, in_time] = ran.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(in_time);
}

TEST(RunInBackground, CanBeReplacedUnderEitherName) {
  BackgroundStarter saved = RunInBackground;
  int calls = 0;
  StartInBackground = [&calls](std::function<void()> task) {
    ++calls;
    task();
  };
  bool done = false;
  RunInBackground([&done] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(calls, 1);
  RunInBackground = saved;
}

}  // namespace
}  // namespace hollvane::lib
