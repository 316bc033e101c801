// The sign-in presenter over the real sign-in use case, which talks to the
// fake account service over 127.0.0.1 and commits into a migrated database
// and the test session's keyring.
#include "services/desktop/features/sign_in/model/sign_in_presenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/account_sign_in_rig.h"

namespace hollvane::features::sign_in {
namespace {

// Each test gets a fresh sign-in presenter over the rig's use case and an account presenter of its
// own, so it can drive the sign-in and then read what reached the view. changes_ counts the
// account presenter's notifications, which is how the tests tell a published outcome from a
// dropped one.
class SignInPresenterTest : public testing::AccountSignInRig {
 protected:
  void SetUp() override {
    AccountSignInRig::SetUp();
    // A fatal failure inside the base SetUp only returns from that function, so it has to be
    // looked for here before chain_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    account_ = std::make_shared<entities::account::AccountPresenter>(nullptr);
    account_->OnChanged([this] { ++changes_; });
    // The sign-in presenter and the test hold the same account presenter, so whatever the first
    // publishes the test can read from account_.
    presenter_ = NewSignInPresenter(chain_.sign_in, account_);
  }

  // One sign-in from Begin to Complete, on this thread.
  usecases::AccountInfoOutcome SignInOnce(const std::string& handle, const std::string& password) {
    auto attempt = presenter_->Begin(Context(), {});
    EXPECT_NE(attempt, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value, so the null is reported by the
    // EXPECT above and left by hand here.
    if (!attempt) return {};
    usecases::AccountInfoOutcome out = presenter_->Run(attempt, handle, password);
    EXPECT_TRUE(presenter_->Complete(attempt, out.Err, out.Info));
    return out;
  }

  std::shared_ptr<entities::account::AccountPresenter> account_;
  std::shared_ptr<SignInPresenter> presenter_;
  std::atomic<int> changes_{0};
};

TEST_F(SignInPresenterTest, OneSignInRunsAtATimeAndAStaleAttemptCompletesNothing) {
  auto first = presenter_->Begin(Context(), {});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(presenter_->Begin(Context(), {}), nullptr) << "a second sign-in while one runs";

  // Cancel hands back the outcome of the attempt it ended and frees the place, so the next Cancel
  // finds nothing and the next Begin succeeds.
  const std::optional<usecases::AccountInfoOutcome> cancelled = presenter_->Cancel();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(errors::Is(cancelled->Err, context_errors::ErrCanceled));
  EXPECT_TRUE(first->Context().Done());
  EXPECT_FALSE(presenter_->Cancel().has_value()) << "nothing runs any more";

  auto second = presenter_->Begin(Context(), {});
  ASSERT_NE(second, nullptr);
  // A successful outcome is offered to the rejected calls on purpose: it would change the view if
  // one of them let it through, and changes_ staying at 0 shows that none did.
  models::AccountInfo signed_in;
  signed_in.ID = 3;
  signed_in.Handle = "ann.lee";
  signed_in.Status.SignedIn = true;
  EXPECT_FALSE(presenter_->Complete(first, Error(), signed_in)) << "the cancelled attempt";
  EXPECT_FALSE(presenter_->Complete(nullptr, Error(), signed_in));
  EXPECT_EQ(changes_, 0);
  // The live attempt is accepted, yet a cancelled outcome publishes nothing: true from Complete
  // does not mean that the view changed.
  EXPECT_TRUE(presenter_->Complete(second, context_errors::ErrCanceled, {}));
  EXPECT_FALSE(presenter_->Complete(second, Error(), signed_in)) << "completed once";
  EXPECT_EQ(changes_, 0);
}

TEST_F(SignInPresenterTest, AWrongPasswordLeavesTheAccountViewAlone) {
  Register("ann.lee");
  // The whole view is kept for comparison, so a flag changed by the failed sign-in would show just
  // as a changed handle would.
  const entities::account::AccountView before = account_->View();
  const usecases::AccountInfoOutcome out = SignInOnce("ann.lee", "wrong horse");
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrOpaqueCredentialsInvalid)) << out.Err.Message();
  EXPECT_EQ(account_->View(), before);
  EXPECT_EQ(changes_, 0);
}

TEST_F(SignInPresenterTest, ASignInIsPublishedToTheAccountView) {
  const testing::AccountKeyHierarchy h = Register("ann.lee");
  std::vector<models::AccountSignInStage> stages;
  auto attempt = presenter_->Begin(Context(), [&](models::AccountSignInStage s) { stages.push_back(s); });
  ASSERT_NE(attempt, nullptr);
  // The handle is typed with a leading @ and capitals; the view must still end up with "ann.lee".
  const usecases::AccountInfoOutcome out = presenter_->Run(attempt, "@Ann.Lee", testing::kSignInRigPassword);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(changes_, 0) << "nothing is published before Complete";
  ASSERT_TRUE(presenter_->Complete(attempt, out.Err, out.Info));

  const entities::account::AccountView view = account_->View();
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(view.ID(), h.Keys.AccountID);
  EXPECT_EQ(view.Handle(), "ann.lee");
  EXPECT_TRUE(view.Account.Status.SignedIn);
  EXPECT_TRUE(view.Account.Status.Unlocked);
  EXPECT_TRUE(view.Changeable());
  EXPECT_EQ(stages.size(), 3u);
}

TEST_F(SignInPresenterTest, OutcomesWithoutASignInKeepTheHeldAccountAndMarkWhatChanged) {
  using namespace consts;
  models::AccountInfo held;
  held.ID = 5;
  held.Handle = "bob.ray";
  held.Status.SignedIn = true;
  struct Case {
    const char* name;
    bool hold_account;  // the view holds bob.ray before the sign-in
    Error err;
    bool outcome_pending;
    bool published;
    std::string want_handle;
    bool want_pending;
    bool want_blocked;
  };
  // An unfinished request marks the view Pending: with bob.ray held it keeps his handle and ID 5,
  // with nobody held it shows the outcome's ann.lee under ID 0. The two version errors set Blocked
  // in the same way. The last two rows publish nothing, so the view stays as it was set.
  const Case cases[] = {
      {"request stored, no account held", false, ErrRegistrationAnswerUnknown, false, true, "ann.lee", true, false},
      {"request stored, account held", true, ErrRegistrationAnswerUnknown, false, true, "bob.ray", true, false},
      {"committed elsewhere", false, errors::Make(AccountCommitPendingError{}), false, true, "ann.lee", true, false},
      {"pending outcome", true, Error(), true, true, "bob.ray", true, false},
      {"client outdated", true, errors::Make(ClientOutdatedError{"2.0.0", 1}), false, true, "bob.ray", false, true},
      {"blocked by version", false, ErrNetworkBlockedByVersion, false, true, "ann.lee", false, true},
      {"network failure", true, errors::New("connection refused"), false, false, "bob.ray", false, false},
      {"cancelled", true, context_errors::ErrCanceled, false, false, "bob.ray", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from a newly set view. This has to clear Blocked too, since "network
    // failure" comes after two rows that set it and expects false. The counter is zeroed
    // afterwards so that a notification from Set is not taken for one from Complete.
    account_->Set(c.hold_account ? held : models::AccountInfo{}, Error());
    changes_ = 0;
    auto attempt = presenter_->Begin(Context(), {});
    ASSERT_NE(attempt, nullptr);
    models::AccountInfo outcome;
    outcome.Handle = "ann.lee";
    outcome.Status.Pending = c.outcome_pending;
    ASSERT_TRUE(presenter_->Complete(attempt, c.err, outcome));
    const entities::account::AccountView view = account_->View();
    EXPECT_EQ(changes_, c.published ? 1 : 0);
    if (c.published) {
      EXPECT_EQ(view.Handle(), c.want_handle);
      EXPECT_EQ(view.ID(), c.hold_account ? held.ID : 0);
      EXPECT_EQ(view.Account.Status.SignedIn, c.hold_account);
    }
    EXPECT_EQ(view.Account.Status.Pending, c.want_pending);
    EXPECT_EQ(view.Blocked, c.want_blocked);
  }
}

TEST_F(SignInPresenterTest, ACancelDuringTheKeyReadEndsTheRunWithoutPublishing) {
  Register("ann.lee");
  // The stalled reply holds the run inside the key read, so the cancellation lands at a known step
  // and not before or after the exchange.
  service_.Inject("GET", "/auth/v2/account/keys", {testing::FakeFault::kStallBeforeHeader});
  auto attempt = presenter_->Begin(Context(), {});
  ASSERT_NE(attempt, nullptr);
  usecases::AccountInfoOutcome out;
  std::thread run([&] { out = presenter_->Run(attempt, "ann.lee", testing::kSignInRigPassword); });
  ASSERT_TRUE(WaitForRequestTo("/auth/v2/account/keys"));
  // The cancellation comes before the stall is released; the other way round the reply could let
  // the sign-in finish first.
  const std::optional<usecases::AccountInfoOutcome> cancelled = presenter_->Cancel();
  service_.ReleaseStalls();
  run.join();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(errors::Is(cancelled->Err, context_errors::ErrCanceled)) << cancelled->Err.Message();
  EXPECT_TRUE(errors::Is(out.Err, context_errors::ErrCanceled)) << out.Err.Message();
  // Cancel has already ended this attempt, so the late result of Run is turned away.
  EXPECT_FALSE(presenter_->Complete(attempt, out.Err, out.Info));
  EXPECT_EQ(changes_, 0);
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
}

}  // namespace
}  // namespace hollvane::features::sign_in
