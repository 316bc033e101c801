// The change-password dialog drawn headless over the real password change,
// which talks to the fake account service over 127.0.0.1 and commits into a
// migrated database and the test session's keyring. The change is held back
// until the test runs it, so the dialog can be seen (and closed) while the
// change waits; its results wait in the UI loop until the test lets it run.
#include "services/desktop/features/change_password/change_password.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/data/consts/errors.h"
#include "testing/account_dialog_screen.h"
#include "testing/account_password_change_rig.h"
#include "testing/account_screen_doubles.h"

namespace hollvane::features::change_password {
namespace {

using namespace std::chrono_literals;

// Fixture that joins the real password change to a dialog drawn without a window. The rig supplies
// the fake service, the database and the held background tasks; the screen base supplies the
// tapping and frame helpers.
class ChangePasswordDialog
    : public testing::AccountDialogScreen<testing::AccountPasswordChangeRig, ChangePassword> {
 protected:
  ChangePasswordDialog() : AccountDialogScreen(ImVec2(1000, 700)) {}

  // Order matters here: the rig registers the account first, Show then fills the shared account
  // view from registered_, and the dialog is built last over that view.
  void SetUp() override {
    AccountPasswordChangeRig::SetUp();
    // A skip or fatal failure inside the rig's SetUp returns only from that function, so it has to
    // be looked for here before registered_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    Show(testing::SignedInAccountInfo(registered_.Keys.AccountID, "ann.lee", true));
    auto presenter = std::make_shared<ChangePresenter>(change_, strength_, account_);
    check_ = std::make_shared<entities::account::AttemptCheck>(pending_, account_);
    Keep(NewChangePassword(presenter, check_, &h_.Canvas(), log_.logger()));
  }

  // Replaces what the shared account view holds; with an error it stands for a view whose last
  // read failed.
  void Show(const models::AccountInfo& info, const Error& err = Error()) { (void)account_->Set(info, err); }
  void OpenFromMenu() { AccountDialogScreen::OpenFromMenu("Change password…"); }
  // No frame between setting and tapping: a drawn entry that has the
  // keyboard would take back the text its editor holds.
  void ChooseNew(const std::string& first, const std::string& second) {
    dialog_->NewPasswordEntry()->SetText(first);
    dialog_->RepeatEntry()->SetText(second);
    Tap("Continue");
  }
  // Types the current password into the focused confirmation entry and confirms.
  void ConfirmWith(const std::string& current) { TypeAndTap(current, "Change password"); }

  std::shared_ptr<entities::account::AttemptCheck> check_;
};

// The first row leaves the signed-in account as it is and gets the entry. Each other row spoils
// one condition, either in the account info or by an error beside it, and the entry must be gone.
TEST_F(ChangePasswordDialog, TheEntryIsOfferedOnlyWhileTheAccountCanBeChangedHere) {
  const testing::MenuOfferCase cases[] = {
      {"signed in and unlocked", [](models::AccountInfo&) {}, Error(), true},
      {"locked on this computer", [](models::AccountInfo& i) { i.Status.Unlocked = false; }, Error(), false},
      {"a request pending", [](models::AccountInfo& i) { i.Status.Pending = true; }, Error(), false},
      {"signed out", [](models::AccountInfo& i) { i = models::AccountInfo{}; }, Error(), false},
      {"session expired", [](models::AccountInfo&) {}, consts::ErrSignInRequired, false},
      {"being deleted", [](models::AccountInfo&) {}, consts::ErrAccountDeleting, false},
  };
  ExpectMenuOffers(testing::SignedInAccountInfo(registered_.Keys.AccountID, "ann.lee", true), cases);
}

TEST_F(ChangePasswordDialog, ANewPasswordThatIsWeakOrMistypedKeepsTheFirstStep) {
  OpenFromMenu();
  // Kept to compare later: a problem has to be shown in this same modal, not in a new one.
  ui::Modal* modal = dialog_->Dialog();
  EXPECT_EQ(modal->Title(), "Change password");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Continue"}));

  struct Case {
    const char* first;
    const char* second;
    const char* problem;
  };
  // In the first row both texts are equal, so the problem can only be the password itself: "short"
  // has 5 characters and 12 are needed. In the second row the texts differ, so the repeat is at
  // fault.
  const Case cases[] = {
      {"short", "short", "The password needs at least 12 characters."},
      {testing::kChangeRigNewPassword, "plum orbit 47 vivid lantern", "The passwords do not match."},
  };
  // The second row works in the dialog the first one left behind, so its problem text must replace
  // the earlier one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    ChooseNew(c.first, c.second);
    EXPECT_EQ(dialog_->Dialog(), modal);
    EXPECT_EQ(modal->Title(), "Change password");
    ASSERT_TRUE(dialog_->NewPasswordProblem()->visible);
    EXPECT_EQ(dialog_->NewPasswordProblem()->text, c.problem);
    EXPECT_EQ(dialog_->ConfirmProblem(), nullptr) << "the second step is never shown";
  }
  // No background task is waiting, so a refused new password never started a change.
  EXPECT_EQ(tasks_.Held(), 0u);
}

TEST_F(ChangePasswordDialog, ConfirmingWithTheCurrentPasswordChangesItAndReportsOnClose) {
  OpenFromMenu();
  ChooseNew(testing::kChangeRigNewPassword, testing::kChangeRigNewPassword);
  EXPECT_EQ(dialog_->Dialog()->Title(), "Confirm this action");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Change password"}));
  // The fixture leaves OnForgot unset, and without it the confirmation step has no such button.
  EXPECT_EQ(dialog_->ForgotButton(), nullptr);

  ConfirmWith(testing::kSignInRigPassword);
  // The change is only queued at this point, which keeps the progress step on screen until
  // RunHeldWork runs it.
  EXPECT_EQ(dialog_->Dialog()->Title(), "Checking password");
  RunHeldWork();
  EXPECT_EQ(dialog_->Dialog()->Title(), "Password changed");
  EXPECT_TRUE(dialog_->CurrentAttempt()->Sent());
  // While the dialog is open it shows the outcome itself; the owner's line follows only when it
  // closes.
  EXPECT_TRUE(results_.empty());

  Tap("Close");
  // Passes both when the dialog is already gone and when it still exists but is hidden.
  EXPECT_FALSE(dialog_->Dialog() != nullptr && dialog_->Dialog()->Visible());
  EXPECT_EQ(results_, (std::vector<std::string>{"Password changed"}));
  // An Error is true when it is set, so EXPECT_FALSE means the unlock worked. The new password
  // must open the keys and the old one must fail with the wrong-password error.
  EXPECT_FALSE(NextRunUnlock(testing::kChangeRigNewPassword));
  EXPECT_TRUE(errors::Is(NextRunUnlock(testing::kSignInRigPassword), consts::ErrEncryptionPasswordWrong));
}

TEST_F(ChangePasswordDialog, AWrongCurrentPasswordShowsTheConfirmationAgainWithTheNewPasswordKept) {
  OpenFromMenu();
  ChooseNew(testing::kChangeRigNewPassword, testing::kChangeRigNewPassword);
  ConfirmWith("not the password at all");
  RunHeldWork();
  EXPECT_EQ(dialog_->Dialog()->Title(), "Confirm this action");
  ASSERT_NE(dialog_->ConfirmProblem(), nullptr);
  EXPECT_TRUE(dialog_->ConfirmProblem()->visible);
  EXPECT_EQ(dialog_->ConfirmProblem()->text, testing::kWrongCurrentPassword);
  // The attempt keeps the new password over the failure, so the retry below types only the current
  // one.
  EXPECT_EQ(dialog_->CurrentAttempt()->Password, testing::kChangeRigNewPassword);
  EXPECT_TRUE(results_.empty());

  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();
  EXPECT_EQ(dialog_->Dialog()->Title(), "Password changed");
  EXPECT_FALSE(SignInWith(testing::kChangeRigNewPassword));
}

TEST_F(ChangePasswordDialog, OpeningAgainWhileOpenDoesNothing) {
  OpenFromMenu();
  // Moves on to the second step first: a dialog rebuilt by Open would be back at the title "Change
  // password", which the check below would notice.
  ChooseNew(testing::kChangeRigNewPassword, testing::kChangeRigNewPassword);
  ui::Modal* modal = dialog_->Dialog();
  dialog_->Open();
  EXPECT_EQ(dialog_->Dialog(), modal);
  EXPECT_EQ(modal->Title(), "Confirm this action") << "the dialog stays where it was";
}

TEST_F(ChangePasswordDialog, ForgotClosesTheDialogAndAsksForRecoveryOfTheSameHandle) {
  std::vector<std::string> forgot;
  // Set before the dialog opens, because the button exists only when there is a handler to call.
  dialog_->OnForgot = [&](const std::string& handle) { forgot.push_back(handle); };
  OpenFromMenu();
  ChooseNew(testing::kChangeRigNewPassword, testing::kChangeRigNewPassword);
  ASSERT_NE(dialog_->ForgotButton(), nullptr);
  EXPECT_EQ(dialog_->ForgotButton()->text, "Forgot your password?");
  dialog_->ForgotButton()->on_tapped();
  h_.Frames(2);
  EXPECT_EQ(dialog_->Dialog(), nullptr);
  // The handle comes from the account view that SetUp filled, not from anything typed in the
  // dialog.
  EXPECT_EQ(forgot, (std::vector<std::string>{"ann.lee"}));
}

TEST_F(ChangePasswordDialog, ClosingWhileCheckingCancelsTheChangeAndReopeningStartsOver) {
  OpenFromMenu();
  ChooseNew(testing::kChangeRigNewPassword, testing::kChangeRigNewPassword);
  ConfirmWith(testing::kSignInRigPassword);
  // One held task means the change is queued but nothing has been sent, so closing now still
  // cancels it.
  ASSERT_EQ(tasks_.Held(), 1u);
  Tap("Cancel");
  EXPECT_EQ(dialog_->Dialog(), nullptr);
  EXPECT_TRUE(dialog_->Cancelled());
  EXPECT_EQ(results_, (std::vector<std::string>{"Action cancelled. Your account has not changed."}));

  // Compared with a count taken here instead of zero, so requests made earlier in the test do not
  // matter.
  const size_t before = service_.Requests().size();
  RunHeldWork();
  EXPECT_EQ(service_.Requests().size(), before) << "a cancelled change sends nothing";
  EXPECT_FALSE(RecordStored());
  // Running the cancelled task must not add a second line to the one reported on closing.
  EXPECT_EQ(results_.size(), 1u);

  OpenFromMenu();
  EXPECT_EQ(dialog_->Dialog()->Title(), "Change password");
  EXPECT_EQ(dialog_->ConfirmProblem(), nullptr);
  EXPECT_TRUE(dialog_->NewPasswordEntry()->Text().empty());
}

TEST_F(ChangePasswordDialog, ClosingWhileSendingLeavesTheChangeRunningAndItsResultIsReported) {
  // The commit request arrives but gets no answer until ReleaseStalls, which holds the change in
  // its sent state.
  service_.Inject("POST", "/auth/v2/credentials/commit", testing::FakeFaultSpec(testing::FakeFault::kStallBeforeHeader));
  OpenFromMenu();
  ChooseNew(testing::kChangeRigNewPassword, testing::kChangeRigNewPassword);
  ConfirmWith(testing::kSignInRigPassword);
  // The change blocks on the stalled answer, so it runs on its own thread while this one goes on
  // playing the UI thread.
  std::thread change([this] { tasks_.RunAll(); });
  ASSERT_TRUE(WaitForRequestTo("/auth/v2/credentials/commit"));
  // Runs the progress update that the change posted to the UI loop, without moving time on; the
  // frames then draw it.
  h_.Loop().Advance(0ms);
  h_.Frames(2);
  EXPECT_EQ(dialog_->Dialog()->Title(), "Saving the change");
  Tap("Close and check later");
  EXPECT_FALSE(dialog_->Cancelled()) << "a sent change is not cancelled";
  EXPECT_TRUE(results_.empty());

  service_.ReleaseStalls();
  // Joined before the loop runs again, so the final result is already posted when Advance delivers
  // it.
  change.join();
  h_.Loop().Advance(0ms);
  EXPECT_EQ(results_, (std::vector<std::string>{"Password changed"}));
  EXPECT_FALSE(NextRunUnlock(testing::kChangeRigNewPassword));
}

TEST_F(ChangePasswordDialog, ALostAnswerIsCheckedFromTheDialogWithTheNewPassword) {
  // The service makes the change but its answer is lost, so the dialog cannot tell success from
  // failure.
  service_.Inject("POST", "/auth/v2/credentials/commit", testing::FakeFaultSpec(testing::FakeFault::kDropAfterCommit));
  OpenFromMenu();
  ChooseNew(testing::kChangeRigNewPassword, testing::kChangeRigNewPassword);
  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();
  EXPECT_EQ(dialog_->Dialog()->Title(), "Result not yet known");
  // The stored record is what remains of the unanswered change; it is gone again once the check
  // below has settled the result.
  EXPECT_TRUE(RecordStored());

  Tap("Check result");
  EXPECT_EQ(dialog_->Dialog()->Title(), "Checking the result");
  RunHeldWork();
  EXPECT_EQ(dialog_->Dialog()->Title(), "Password changed");
  EXPECT_FALSE(RecordStored());
  // Settling the result must leave the account unlocked here, although the password is now another
  // one.
  EXPECT_TRUE(account_->View().Account.Status.Unlocked);
  Tap("Close");
  EXPECT_EQ(results_, (std::vector<std::string>{"Password changed"}));
  EXPECT_FALSE(NextRunUnlock(testing::kChangeRigNewPassword));
}

}  // namespace
}  // namespace hollvane::features::change_password
