/*
 * Drives the gate against a fake repository whose read can be held open, so a test can act on the
 * gate in the middle of a read. The first two tests run on one thread and check what a stored
 * record, an error, Lock and Close do to the granted state. The last one runs Execute on a second
 * thread and uses the fake's mutex and condition variable to fix the order: the read has begun,
 * the gate is moved, the read is released.
 */
#include "core/usecases/library/library_access_read_use_case.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include "core/data/consts/errors.h"
#include "testing/account_fixtures.h"

namespace hollvane::usecases {
namespace {

models::LibraryAccess Guest() { return models::LibraryAccess{1, 1, std::string(models::LibraryModeGuest), {}}; }
models::LibraryAccess Protected() {
  return models::LibraryAccess{1, 2, std::string(models::LibraryModeProtected), testing::ProtectedKeySet()};
}

// A repository whose read answers `next`, optionally waiting for a release
// first so that a test can act while the read runs.
class FakeAccessRepository final : public repositories::ILibraryAccessRepository {
 public:
  Result<models::LibraryAccess> next = Guest();
  // Set it before the reading thread starts; from then on it changes under mu_, in Release.
  bool hold = false;

  Result<models::LibraryAccess> Read(const Context&) override {
    std::unique_lock<std::mutex> lock(mu_);
    // Announced before the wait below, which gives mu_ up while it sleeps; otherwise WaitReading
    // and Release could not get in during a held read.
    reading_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !hold; });
    return next;
  }
  Result<models::LibraryAccess> Replace(const Context&, int64_t, const models::AccountKeySet&) override {
    return errors::New("not used");
  }
  void WaitReading() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return reading_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    hold = false;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Stays true after the first read, so WaitReading can mark the start of one read per instance.
  bool reading_ = false;
};

TEST(LibraryAccessRead, OnlyAGuestRecordGrants) {
  const Error broken = errors::New("disk I/O error");
  struct Case {
    const char* name;
    Result<models::LibraryAccess> stored;
    bool cancelled;
    Error want_err;
    bool granted;
  };
  // The fake ignores its context, so the ErrCanceled wanted in the last row has to come from the
  // gate itself.
  const Case cases[] = {
      {"guest", Guest(), false, Error(), true},
      {"protected", Protected(), false, Error(), false},
      {"unreadable", broken, false, broken, false},
      {"invalid record", consts::ErrLibraryAccessInvalid, false, consts::ErrLibraryAccessInvalid, false},
      {"guest read with a cancelled context", Guest(), true, context_errors::ErrCanceled, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = std::make_shared<FakeAccessRepository>();
    repo->next = c.stored;
    LibraryAccessReadUseCase read(repo);
    auto [ctx, cancel] = Context::Background().WithCancel();
    if (c.cancelled) cancel();
    Result<models::LibraryAccess> got = read.Execute(ctx);
    // An empty Error in want_err means the read must succeed, and then c.stored holds a value that
    // can be compared.
    if (c.want_err) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(errors::Is(got.error(), c.want_err)) << got.error().Message();
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got.value().Mode, c.stored.value().Mode);
    }
    EXPECT_EQ(read.Granted(), c.granted);
    cancel();
  }
}

TEST(LibraryAccessRead, LockWithdrawsAndCloseEndsTheGate) {
  auto repo = std::make_shared<FakeAccessRepository>();
  LibraryAccessReadUseCase read(repo);
  ASSERT_TRUE(read.Execute(Context::Background()).ok());
  ASSERT_TRUE(read.Granted());

  read.Lock();
  EXPECT_FALSE(read.Granted());
  ASSERT_TRUE(read.Execute(Context::Background()).ok());
  EXPECT_TRUE(read.Granted()) << "a guest library is granted again by the next read";

  read.Close();
  EXPECT_FALSE(read.Granted());
  Result<models::LibraryAccess> after = read.Execute(Context::Background());
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(errors::Is(after.error(), consts::ErrLibraryAccessClosed));
  EXPECT_FALSE(read.Granted());
}

TEST(LibraryAccessRead, ReadRunningWhileTheGateMovesChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(LibraryAccessReadUseCase&)> act;
    Error want;
  };
  const Case cases[] = {
      {"cancel", [](LibraryAccessReadUseCase& r) { r.Cancel(); }, context_errors::ErrCanceled},
      {"lock", [](LibraryAccessReadUseCase& r) { r.Lock(); }, context_errors::ErrCanceled},
      {"close", [](LibraryAccessReadUseCase& r) { r.Close(); }, consts::ErrLibraryAccessClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = std::make_shared<FakeAccessRepository>();
    repo->hold = true;
    LibraryAccessReadUseCase read(repo);
    Result<models::LibraryAccess> got = errors::New("not run");
    std::thread reader([&] { got = read.Execute(Context::Background()); });
    // Without this wait Cancel or Lock could run before Execute has started, and the later read
    // would rightly grant access.
    repo->WaitReading();
    // The read is released after this call, so a gate that held its lock while reading would hang
    // the test here.
    c.act(read);  // never waits for the slow read
    repo->Release();
    // The join also makes the reader's write to got visible to this thread.
    reader.join();
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(errors::Is(got.error(), c.want)) << got.error().Message();
    EXPECT_FALSE(read.Granted());
  }
}

}  // namespace
}  // namespace hollvane::usecases
