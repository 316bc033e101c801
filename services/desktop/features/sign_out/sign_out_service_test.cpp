// The sign-out confirmations over the real use cases: an account signed in
// for real against the fake account service over 127.0.0.1, a migrated
// library database and the test session's keyring. What the service was
// asked and what stays on this computer after each way of signing out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/usecases/account/account_read_use_case.h"
#include "core/usecases/account/account_sessions_revoke_use_case.h"
#include "core/usecases/account/account_sign_out_use_case.h"
#include "services/desktop/features/sign_out/sign_out.h"
#include "testing/account_screen_doubles.h"
#include "testing/account_sign_in_rig.h"
#include "testing/face_log_recorder.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::sign_out {
namespace {

constexpr char kServiceLogoutPath[] = "/auth/v2/session/logout";
constexpr char kServiceLogoutAllPath[] = "/auth/v2/session/logout-all";

// Every test starts from a completed sign-in of "ann.lee", with the sign-out feature built over
// the same gate, client store and keyring that the rig provides.
class SignOutOverService : public testing::AccountSignInRig {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    AccountSignInRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Register("ann.lee");
    usecases::AccountInfoOutcome in = chain_.sign_in->Execute(Context(), "ann.lee", testing::kSignInRigPassword);
    ASSERT_FALSE(in.Err) << in.Err.Message();
    // Kept apart from the keyring, because the tests still need the account ID and access token
    // after the sign-out has removed the stored session.
    session_ = keyring_->Session().value();
    (void)account_->Set(in.Info, Error());
    // The second menu item exists only for a reachable account, and the tests choose it by its
    // position.
    ASSERT_TRUE(account_->View().Reachable());
    auto signer = std::make_shared<usecases::AccountSignOutUseCase>(gate_, client_, keyring_, state_, auth_);
    auto revoker =
        std::make_shared<usecases::AccountSessionsRevokeUseCase>(gate_, client_, keyring_, chain_.snapshot, auth_);
    feature_ = NewSignOut(std::make_shared<SignOutPresenter>(signer, revoker, account_), &h_.Canvas(), log_.logger());
    feature_->OnResult = [this](const std::string& text) { events_.push_back(text); };
    // Goes into the same list as the result texts, so one comparison checks both what was told and
    // in which order.
    feature_->OnSignedOut = [this] { events_.push_back("locked"); };
    h_.Frames(2);
  }

  // Takes the whole path of a user: item 0 signs out here, item 1 everywhere. The ASSERT leaves
  // only this helper, so the calling test goes on after a missing item.
  void ChooseAndConfirm(size_t item) {
    std::vector<ui::MenuItem> items = feature_->MenuItems();
    ASSERT_LT(item, items.size());
    items[item].action();
    h_.Frames(3);
    // The confirm button is the last one. Its drawn bounds are known only after the frames above,
    // and the click goes to their middle: bounds from 100 to 180 give 140.
    const ui::ButtonModel& confirm = *feature_->Dialog()->Buttons().back();
    h_.Click(ImVec2((confirm.drawn_min.x + confirm.drawn_max.x) / 2, (confirm.drawn_min.y + confirm.drawn_max.y) / 2));
    // The click has only queued the run. It is carried out here, and the wait after it lets the UI
    // loop deliver the posted outcome.
    tasks_.RunAll();
    h_.Wait(std::chrono::milliseconds(1));
  }
  std::string Current() { return state_->Get(Context(), usecases::kAccountCurrentKey).value().value; }

  testing::KitHarness h_{ImVec2(1000, 800)};
  testing::HeldBackgroundTasks tasks_;
  testing::LogRecorder log_;
  std::shared_ptr<entities::account::AccountPresenter> account_ =
      std::make_shared<entities::account::AccountPresenter>(nullptr);
  std::shared_ptr<SignOut> feature_;
  models::AuthSession session_;
  std::vector<std::string> events_;
};

TEST_F(SignOutOverService, SigningOutHereEndsTheSessionAndForgetsItsKeysButKeepsTheLibraryProtected) {
  // Both preconditions make the later checks mean something: the master key is present and this
  // account is the current one before the sign-out.
  const int64_t id = session_.AccountID;
  ASSERT_TRUE(keyring_->Master(id).has_value());
  ASSERT_EQ(Current(), std::to_string(id));

  ChooseAndConfirm(0);

  EXPECT_EQ(events_, (std::vector<std::string>{"Signed out", "locked"}));
  ASSERT_EQ(service_.RequestsTo(kServiceLogoutPath).size(), 1u);
  // The request must carry the token of the session being ended, which is why session_ was copied
  // beforehand.
  EXPECT_EQ(service_.RequestsTo(kServiceLogoutPath)[0].Header("Authorization"), "Bearer " + session_.Access);
  EXPECT_FALSE(service_.SessionLive(session_.Access));
  EXPECT_TRUE(service_.RequestsTo(kServiceLogoutAllPath).empty());
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value()) << "the keyring item is gone";
  EXPECT_FALSE(keyring_->Master(id).has_value());
  EXPECT_EQ(Current(), "");
  EXPECT_FALSE(client_->Read(Context()).value().AutoSignIn);
  // Signing out ends the account's session here but must not open the library: its access mode
  // stays as it was.
  EXPECT_EQ(access_->Read(Context()).value().Mode, "protected") << "the library stays protected";
  EXPECT_FALSE(account_->View().Account.Status.SignedIn);
  EXPECT_TRUE(feature_->MenuItems().empty());
}

TEST_F(SignOutOverService, SigningOutEverywhereRevokesEverySessionAndDropsTheOneHere) {
  // A second live session of the same account, which the revocation has to end along with the one
  // used here.
  const models::AuthSession other = service_.IssueSession("ann.lee");  // another computer
  ChooseAndConfirm(1);

  EXPECT_EQ(events_, (std::vector<std::string>{"Signed out on every computer", "locked"}));
  ASSERT_EQ(service_.RequestsTo(kServiceLogoutAllPath).size(), 1u);
  EXPECT_FALSE(service_.SessionLive(session_.Access));
  EXPECT_FALSE(service_.SessionLive(other.Access));
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
  EXPECT_FALSE(client_->Read(Context()).value().AutoSignIn);
  EXPECT_FALSE(account_->View().Account.Status.SignedIn);

  // Refused while the service is gone: nothing changes here.
  events_.clear();
  (void)account_->Set(testing::SignedInAccountInfo(session_.AccountID, "ann.lee", true), Error());
  // The first half removed the session and signed the view out, so both are put back; otherwise
  // the menu would be empty and there would be nothing left to lose.
  keyring_->SetSession(service_.IssueSession("ann.lee"));
  // With the service stopped the revocation fails with an error that neither signs the view out
  // nor calls OnSignedOut, so the session and the signed-in view stay.
  service_.Http().Stop();
  ChooseAndConfirm(1);
  ASSERT_EQ(events_.size(), 1u) << "told, not locked";
  EXPECT_NE(events_[0], "Signed out on every computer");
  EXPECT_TRUE(NewKeyringRepository()->Session().has_value());
  EXPECT_TRUE(account_->View().Account.Status.SignedIn);
}

}  // namespace
}  // namespace hollvane::features::sign_out
