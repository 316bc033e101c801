// The resume dialog drawn headless over the real pending store and its
// completion, against the fake account service over 127.0.0.1, a migrated
// database and the test session's keyring: a deletion whose answer was lost
// is checked again from the account menu. The check is held back until the
// test runs it.
#include "services/desktop/features/resume_pending/resume_pending.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/usecases/account/account_delete_use_case.h"
#include "testing/account_change_rig.h"
#include "testing/account_dialog_screen.h"
#include "testing/account_screen_doubles.h"

namespace hollvane::features::resume_pending {
namespace {

using namespace std::chrono_literals;

constexpr char kResumeHandle[] = "ann.lee";
constexpr char kResumeDeleteRoute[] = "/auth/v2/account";

class ResumePendingDialog : public testing::AccountDialogScreen<testing::AccountChangeRig, ResumePending> {
 protected:
  void SetUp() override {
    AccountChangeRig::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // asked for here before the rig is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = ProtectedAccount(kResumeHandle);
    // Set returns an error value, so false means it was stored. The account has to exist first, as
    // its ID is what is written, and the view is read only after that.
    ASSERT_FALSE(state_->Set(Context(), usecases::kAccountCurrentKey, std::to_string(ann_.Keys.AccountID)));
    ASSERT_TRUE(client_->Intent(Context(), true).ok());
    account_ = ReadAccountView();
    // The check gets the same view as the presenter, so what the check changes there also decides
    // whether the menu entry is offered.
    check_ = std::make_shared<entities::account::AttemptCheck>(pending_, account_);
    Keep(NewResumePending(std::make_shared<ResumePresenter>(account_), check_, &h_.Canvas(), log_.logger()));
  }

  // A deletion the service applied whose answer never came back; the
  // account read then finds the stored request and no account.
  void LoseADeletionAnswer() {
    service_.ScriptChange("DELETE", kResumeDeleteRoute, std::nullopt);
    service_.Inject("DELETE", kResumeDeleteRoute, testing::FakeFaultSpec(testing::FakeFault::kDropAfterCommit));
    usecases::AccountDeleteUseCase deleter(usecases::AccountDeleteUseCase::Deps{
        gate_, client_, chain_.snapshot, prove_, pending_, crypto_.kek, random_, ids_, clock_});
    usecases::AccountDeleteOutcome out =
        deleter.Execute(Context(), ann_.Keys.AccountID, kResumeHandle, kResumeHandle, testing::kSignInRigPassword);
    // Every test that starts here depends on the answer counting as unknown: the record must still
    // be stored for the check to have something to settle.
    ASSERT_TRUE(errors::Is(out.Err, consts::ErrRegistrationAnswerUnknown)) << (out.Err ? out.Err.Message() : "none");
    ASSERT_TRUE(StoredRecord().has_value());
    (void)account_->Reload(Context());
  }
  void OpenFromMenu() { AccountDialogScreen::OpenFromMenu("Check result"); }
  // Tapping alone only queues the check; running the held work carries it through, so callers can
  // look at the outcome straight away.
  void CheckWith(const std::string& password) {
    TypeAndTap(password, "Check result");
    RunHeldWork();
  }

  testing::AccountKeyHierarchy ann_;
  std::shared_ptr<entities::account::AttemptCheck> check_;
};

// Walks the combinations of the pending flag and a shown account. The entry needs both the flag
// and the absence of an account, so each one alone must give no entry.
TEST_F(ResumePendingDialog, TheCheckIsOfferedOnlyForAStoredRequestWithNoAccountShown) {
  struct Case {
    const char* name;
    models::AccountInfo info;
    bool offered;
  };
  // No account ID is set here, which is what makes this the one case that is offered.
  models::AccountInfo pending_alone;
  pending_alone.Handle = kResumeHandle;
  pending_alone.Status.Pending = true;
  models::AccountInfo pending_signed_in = testing::SignedInAccountInfo(ann_.Keys.AccountID, kResumeHandle, true);
  pending_signed_in.Status.Pending = true;
  const Case cases[] = {
      {"pending with no account", pending_alone, true},
      {"pending beside a signed-in account", pending_signed_in, false},
      {"signed in", testing::SignedInAccountInfo(ann_.Keys.AccountID, kResumeHandle, true), false},
      {"signed out", models::AccountInfo{}, false},
  };
  // One dialog object serves all the cases: MenuItems asks the presenter on each call, so setting
  // another view is enough to change its answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)account_->Set(c.info, Error());
    EXPECT_EQ(dialog_->MenuItems().size(), c.offered ? 1u : 0u);
  }
}

// Takes one dialog through a refused password and then the right one, to show that a refusal costs
// neither the stored request nor the chance to try again.
TEST_F(ResumePendingDialog, ALostDeletionIsSettledWithThePasswordUsedForIt) {
  LoseADeletionAnswer();
  OpenFromMenu();
  EXPECT_EQ(Title(), "Check account deletion");
  EXPECT_EQ(dialog_->CurrentAttempt()->ShownText(),
            "You previously sent a request to delete @ann.lee. Enter the password used then to open the saved "
            "attempt and check its result. No new account sign-in is required.");

  // A wrong password shows the step again and leaves the request alone.
  const std::optional<models::AccountPending> before = StoredRecord();
  CheckWith("not the password at all");
  EXPECT_EQ(Title(), "Check account deletion");
  // Asserted rather than expected, because the next line dereferences it.
  ASSERT_NE(dialog_->CurrentAttempt()->ResumeProblem(), nullptr);
  EXPECT_EQ(dialog_->CurrentAttempt()->ResumeProblem()->text, testing::kWrongCurrentPassword);
  ASSERT_TRUE(StoredRecord().has_value());
  // The same ID as before shows that the refused try did not replace the request with a new one.
  EXPECT_EQ(StoredRecord()->ID, before->ID);

  CheckWith(testing::kSignInRigPassword);
  EXPECT_EQ(Title(), "Account deleted");
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_TRUE(dialog_->MenuItems().empty()) << "nothing is left to check";
  // The settled deletion also clears the current account that SetUp stored.
  EXPECT_EQ(StateOf(usecases::kAccountCurrentKey), "");
  Tap("Close");
  // Comparing with the whole list shows that the refused password reported no result and the
  // settled one reported exactly once.
  EXPECT_EQ(results_, (std::vector<std::string>{"Account deleted"}));
}

// Closes the dialog between the tap and the end of the check. CheckWith would run the held work at
// once, so the password is typed and the button tapped by hand here.
TEST_F(ResumePendingDialog, ClosingDuringTheCheckLetsItFinishAndReport) {
  LoseADeletionAnswer();
  OpenFromMenu();
  h_.Frames(2);
  h_.Ui().Type(testing::kSignInRigPassword);
  h_.Frames(2);
  Tap("Check result");
  EXPECT_EQ(Title(), "Checking the result");
  Tap("Close and check later");
  EXPECT_FALSE(dialog_->Dialog()->Visible());
  // The check runs only now, with the dialog already hidden; the loop is then turned without
  // moving the clock on, and the result must have arrived.
  tasks_.RunAll();
  h_.Loop().Advance(0ms);
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_EQ(results_, (std::vector<std::string>{"Account deleted"}));
}

// Only the view is marked as pending and no deletion is sent, so the menu, which follows the view,
// offers a check for which the store has no record.
TEST_F(ResumePendingDialog, WithNothingStoredAnyMoreTheCheckEndsInARestart) {
  models::AccountInfo pending_alone;
  pending_alone.Handle = kResumeHandle;
  pending_alone.Status.Pending = true;
  (void)account_->Set(pending_alone, Error());
  OpenFromMenu();
  CheckWith(testing::kSignInRigPassword);
  EXPECT_EQ(Title(), "Confirmation expired");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Close", "Start again"}));
}

}  // namespace
}  // namespace hollvane::features::resume_pending
