/*
 * Checks when a Singleton slot keeps what its create function returns and when it asks again. Most
 * tests capture a call counter by reference and build the result from it, so a value also tells
 * which create call produced it. The later tests cover a create that throws, several threads
 * asking at once, and a slot made without a create function.
 */
#include "core/lib/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

namespace hollvane::lib {
namespace {

struct IService {
  virtual ~IService() = default;
  virtual int Id() const = 0;
};
struct Service : IService {
  explicit Service(int id) : id(id) {}
  int Id() const override { return id; }
  int id;
};

TEST(SingletonTest, KeepsTheFirstPresentValueAndNeverCallsCreateAgain) {
  int calls = 0;
  auto slot = NewSingleton<std::shared_ptr<IService>>([&] {
    ++calls;
    // The id is the number of the call, so a second build would show up as Id 2 as well as in the
    // counter.
    return std::make_shared<Service>(calls);
  });
  std::shared_ptr<IService> first = slot->GetInstance();
  std::shared_ptr<IService> second = slot->GetInstance();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(second->Id(), 1);
  EXPECT_EQ(calls, 1);
}

TEST(SingletonTest, MissingResultIsReturnedAndNotKept) {
  // A factory reports a failed build by returning no object; each request
  // tries again until one succeeds.
  int calls = 0;
  auto slot = NewSingleton<std::shared_ptr<IService>>([&]() -> std::shared_ptr<IService> {
    ++calls;
    // A null pointer to the derived type converts to a null pointer to the interface, which the
    // slot counts as missing.
    if (calls < 3) return std::shared_ptr<Service>(nullptr);
    return std::make_shared<Service>(calls);
  });
  EXPECT_EQ(slot->GetInstance(), nullptr);
  EXPECT_EQ(slot->GetInstance(), nullptr);
  std::shared_ptr<IService> built = slot->GetInstance();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->Id(), 3);
  // This fourth request is served from the slot, so calls stays at 3.
  EXPECT_EQ(slot->GetInstance().get(), built.get());
  EXPECT_EQ(calls, 3);
}

TEST(SingletonTest, WhichResultsCountAsMissing) {
  int calls = 0;
  {
    SCOPED_TRACE("raw pointer");
    // Static, so the address the slot keeps stays valid whatever the order in which the locals
    // end.
    static Service kept(7);
    calls = 0;
    // The first call gives null and is not kept; the second gives &kept, which then answers the
    // third request without another call.
    auto slot = NewSingleton<IService*>([&]() -> IService* { return ++calls == 1 ? nullptr : &kept; });
    EXPECT_EQ(slot->GetInstance(), nullptr);
    EXPECT_EQ(slot->GetInstance(), &kept);
    EXPECT_EQ(slot->GetInstance(), &kept);
    EXPECT_EQ(calls, 2);
  }
  {
    SCOPED_TRACE("function");
    calls = 0;
    auto slot = NewSingleton<std::function<int()>>([&]() -> std::function<int()> {
      // Returning nullptr makes an empty std::function, the missing value for this kind.
      if (++calls == 1) return nullptr;
      return [] { return 5; };
    });
    EXPECT_FALSE(slot->GetInstance());
    EXPECT_EQ(slot->GetInstance()(), 5);
    slot->GetInstance();
    EXPECT_EQ(calls, 2);
  }
  {
    SCOPED_TRACE("record whose only member is null is still kept");
    // The slot looks at the result's own type, not inside it, so a Holder is present even with a
    // null client.
    struct Holder {
      std::shared_ptr<IService> client;
    };
    calls = 0;
    auto slot = NewSingleton<Holder>([&] {
      ++calls;
      return Holder{};
    });
    EXPECT_EQ(slot->GetInstance().client, nullptr);
    EXPECT_EQ(slot->GetInstance().client, nullptr);
    EXPECT_EQ(calls, 1);
  }
  {
    SCOPED_TRACE("zero integer is present");
    calls = 0;
    // The post-increment returns 0 and leaves calls at 1. Had the 0 not been kept, the second
    // request would return 1.
    auto slot = NewSingleton<int>([&] { return calls++; });
    EXPECT_EQ(slot->GetInstance(), 0);
    EXPECT_EQ(slot->GetInstance(), 0);
    EXPECT_EQ(calls, 1);
  }
}

TEST(SingletonTest, ThrowingCreateLeavesTheSlotEmptyAndUnlocked) {
  int calls = 0;
  auto slot = NewSingleton<std::shared_ptr<IService>>([&]() -> std::shared_ptr<IService> {
    // The count rises before the throw, so the retry builds the service with id 2.
    if (++calls == 1) throw std::runtime_error("disk on fire");
    return std::make_shared<Service>(calls);
  });
  EXPECT_THROW(slot->GetInstance(), std::runtime_error);
  // A lock left held would hang here rather than fail.
  std::shared_ptr<IService> built = slot->GetInstance();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->Id(), 2);
  EXPECT_EQ(slot->GetInstance().get(), built.get());
  EXPECT_EQ(calls, 2);
}

TEST(SingletonTest, ConcurrentFirstRequestsBuildOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> calls{0};
  auto slot = NewSingleton<std::shared_ptr<IService>>([&] {
    calls.fetch_add(1);
    // Widen the window in which the other requesters arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::make_shared<Service>(1);
  });
  // Holds every thread until all eight have arrived, so that their first requests fall close
  // together.
  std::latch start(kThreads);
  std::vector<IService*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own element, and the vector never changes size while they run,
      // so no lock is needed. The raw pointer stays valid because the slot keeps a shared owner.
      seen[i] = slot->GetInstance().get();
    });
  }
  // Joining makes the threads' writes to seen visible here before they are compared.
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  for (IService* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(SingletonDeathTest, MakingASlotWithoutCreateStops) {
  // The statement runs in a child process, which must die with this text on stderr; the test
  // process itself goes on.
  EXPECT_DEATH(NewSingleton<std::shared_ptr<IService>>(nullptr), "factory function cannot be nil");
}

}  // namespace
}  // namespace hollvane::lib
