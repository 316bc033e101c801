// The start screen's unlock: the real local unlock over a migrated, protected
// library, and an automatic sign-in that records what it was given. The
// background sign-ins run in a task group the test joins.
#include "services/desktop/app/network_unlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/repositories/library_access_repository.h"
#include "services/desktop/shared/lib/background.h"
#include "testing/account_db_fixture.h"
#include "testing/account_key_hierarchy.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::app {
namespace {

constexpr char kNetworkUnlockPassword[] = "correct horse battery staple";

// Stands in for the account sign-in: gives a fixed answer and records each password it receives.
// The mutex is needed because Execute runs on a background task while the test reads the list from
// its own thread.
class RecordingAutoSignIn final : public usecases::IAccountAutoSignInUseCase {
 public:
  explicit RecordingAutoSignIn(usecases::AccountInfoOutcome answer) : answer_(std::move(answer)) {}
  usecases::AccountInfoOutcome Execute(const Context&, const std::string& password) override {
    std::lock_guard<std::mutex> lock(mu_);
    passwords_.push_back(password);
    return answer_;
  }
  std::vector<std::string> Passwords() {
    std::lock_guard<std::mutex> lock(mu_);
    return passwords_;
  }

 private:
  const usecases::AccountInfoOutcome answer_;
  std::mutex mu_;
  std::vector<std::string> passwords_;  // guarded by mu_
};

// A successful answer: no Err and SignedIn true, the two things NetworkUnlock checks before it
// notifies.
usecases::AccountInfoOutcome NetworkSignedInAnswer() {
  usecases::AccountInfoOutcome out;
  out.Info.ID = 7;
  out.Info.Handle = "ann.lee";
  out.Info.Status.SignedIn = true;
  out.Info.Status.Unlocked = true;
  return out;
}

class NetworkUnlockTest : public testing::AccountDbTest {
 protected:
  void SetUp() override {
    AccountDbTest::SetUp();
    // A fatal failure inside the base SetUp returns only from that function, so it has to be
    // checked here before db_ is used.
    if (HasFatalFailure()) return;
    saved_starter_ = lib::RunInBackground;
    // The starter is global, so the old one is saved first and TearDown puts it back. The lambda
    // holds this fixture and must not outlive it.
    lib::RunInBackground = [this](std::function<void()> task) { tasks_.Start(std::move(task)); };
    auto repo = std::make_shared<repositories::LibraryAccessRepository>(db_);
    crypto_ = testing::NewAccountKeyCrypto(argon2_.Func());
    ASSERT_TRUE(repo->Replace(Context(), 1, testing::MakeAccountKeyHierarchy(crypto_, kNetworkUnlockPassword).Keys)
                    .ok());
    read_ = std::make_shared<usecases::LibraryAccessReadUseCase>(repo);
    Result<models::LibraryAccess> stored = read_->Execute(Context());
    ASSERT_TRUE(stored.ok());
    // Execute is later given the generation read back from the store, not a number assumed by the
    // test.
    generation_ = stored->Generation;
    local_ = std::make_shared<usecases::LibraryAccessUnlockUseCase>(
        read_, crypto_.kek, std::make_shared<usecases::AccountMasterKeyCheckUseCase>(crypto_.kek, crypto_.hpke));
  }
  void TearDown() override {
    // Closed first, while the objects that the tasks use still exist.
    tasks_.Close();
    // Empty when SetUp returned before the swap; there is then nothing to put back.
    if (saved_starter_) lib::RunInBackground = saved_starter_;
    AccountDbTest::TearDown();
  }

  // Each call makes a new recorder, so the password list starts empty for every NetworkUnlock
  // made.
  std::shared_ptr<NetworkUnlock> Make(usecases::AccountInfoOutcome answer) {
    network_ = std::make_shared<RecordingAutoSignIn>(std::move(answer));
    return std::make_shared<NetworkUnlock>(local_, network_);
  }
  // A callback that counts its calls.
  std::function<void()> Counting() {
    return [this] { ++calls_; };
  }

  lib::BackgroundTasks tasks_;
  lib::BackgroundStarter saved_starter_;
  testing::FakeArgon2 argon2_;
  testing::AccountKeyCrypto crypto_;
  std::shared_ptr<usecases::LibraryAccessReadUseCase> read_;
  std::shared_ptr<usecases::LibraryAccessUnlockUseCase> local_;
  std::shared_ptr<RecordingAutoSignIn> network_;
  int64_t generation_ = 0;
  // Atomic because the callback may run on a background task.
  std::atomic<int> calls_{0};
};

TEST_F(NetworkUnlockTest, AnUnlockSignsInWithTheSamePasswordInTheBackground) {
  auto unlock = Make(NetworkSignedInAnswer());
  unlock->SetOnSignedIn(Counting());

  ASSERT_FALSE(unlock->Execute(Context(), generation_, kNetworkUnlockPassword));
  EXPECT_TRUE(read_->Granted());
  // The password is recorded and the callback called on the task, so both checks below need this
  // wait.
  tasks_.Wait();
  EXPECT_EQ(network_->Passwords(), std::vector<std::string>{kNetworkUnlockPassword});
  EXPECT_EQ(calls_, 1);
}

// With no callback registered, NotifySignedIn sets pending_, and SetOnSignedIn later clears it as
// it delivers.
TEST_F(NetworkUnlockTest, ASignInBeforeAnyCallbackReachesTheFirstOneRegisteredOnce) {
  auto unlock = Make(NetworkSignedInAnswer());
  ASSERT_FALSE(unlock->Execute(Context(), generation_, kNetworkUnlockPassword));
  tasks_.Wait();
  EXPECT_EQ(calls_, 0);

  unlock->SetOnSignedIn(nullptr);  // clearing keeps the sign-in for later
  unlock->SetOnSignedIn(Counting());
  // No wait is needed: a pending sign-in is delivered on the registering thread, before
  // SetOnSignedIn returns.
  EXPECT_EQ(calls_, 1) << "delivered at once on registration";
  unlock->SetOnSignedIn(Counting());
  EXPECT_EQ(calls_, 1) << "delivered only once";
}

// A failed local unlock returns before pending_ is reset and before a task starts, so an earlier
// sign-in still waiting for its callback must survive it.
TEST_F(NetworkUnlockTest, AWrongPasswordIsReturnedAndSignsNobodyIn) {
  auto unlock = Make(NetworkSignedInAnswer());
  // An earlier run's sign-in still waits for its callback.
  ASSERT_FALSE(unlock->Execute(Context(), generation_, kNetworkUnlockPassword));
  tasks_.Wait();
  // Undoes the first unlock, so that Granted being false below says something about the failed
  // one.
  read_->Lock();
  ASSERT_TRUE(read_->Execute(Context()).ok());

  Error err = unlock->Execute(Context(), generation_, "wrong horse battery staple");
  EXPECT_TRUE(errors::Is(err, consts::ErrEncryptionPasswordWrong)) << err.Message();
  tasks_.Wait();
  EXPECT_FALSE(read_->Granted());
  // The one entry comes from the first unlock.
  EXPECT_EQ(network_->Passwords().size(), 1u) << "no sign-in for the failed unlock";
  unlock->SetOnSignedIn(Counting());
  EXPECT_EQ(calls_, 1) << "the waiting sign-in is still delivered";
}

TEST_F(NetworkUnlockTest, ASignInThatIsRefusedOrFailsCallsNothing) {
  usecases::AccountInfoOutcome signed_out;
  // SignedIn stays true beside the error, so this case fails if NetworkUnlock looks at the status
  // alone.
  usecases::AccountInfoOutcome failed = NetworkSignedInAnswer();
  failed.Err = consts::ErrSignInRequired;
  const struct {
    const char* name;
    usecases::AccountInfoOutcome answer;
  } cases[] = {{"nobody to sign in", signed_out}, {"signed in with an error", failed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_ = 0;
    // The cases share read_, so the access granted in the case before is withdrawn first.
    read_->Lock();
    ASSERT_TRUE(read_->Execute(Context()).ok());
    auto unlock = Make(c.answer);
    unlock->SetOnSignedIn(Counting());
    ASSERT_FALSE(unlock->Execute(Context(), generation_, kNetworkUnlockPassword));
    tasks_.Wait();
    EXPECT_EQ(network_->Passwords().size(), 1u);
    // Registering again would deliver a sign-in kept as pending, so this shows that none was
    // called and none was stored.
    unlock->SetOnSignedIn(Counting());
    EXPECT_EQ(calls_, 0);
  }
}

}  // namespace
}  // namespace hollvane::app
