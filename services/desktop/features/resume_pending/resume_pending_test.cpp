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
#include "core/usecases/account_delete_use_case.h"
#include "core/usecases/account_read_use_case.h"
#include "testing/account_change_rig.h"
#include "testing/account_screen_doubles.h"
#include "testing/face_log_recorder.h"
#include "testing/modal_actions.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::resume_pending {
namespace {

using namespace std::chrono_literals;

constexpr char kResumeHandle[] = "ann.lee";
constexpr char kResumeDeleteRoute[] = "/auth/v2/account";

class ResumePendingDialog : public testing::AccountChangeRig {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    AccountChangeRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = ProtectedAccount(kResumeHandle);
    ASSERT_FALSE(state_->Set(Context(), usecases::kAccountCurrentKey, std::to_string(ann_.Keys.AccountID)));
    ASSERT_TRUE(client_->Intent(Context(), true).ok());
    account_ = std::make_shared<entities::account::AccountPresenter>(
        std::make_shared<usecases::AccountReadUseCase>(bearer_, keyring_, state_, client_, gate_));
    check_ = std::make_shared<entities::account::AttemptCheck>(pending_, account_);
    dialog_ = NewResumePending(std::make_shared<ResumePresenter>(account_), check_, &h_.Canvas(), log_.logger());
    dialog_->OnResult = [this](const std::string& text) { results_.push_back(text); };
  }
  void TearDown() override {
    dialog_.reset();
    AccountChangeRig::TearDown();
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
    ASSERT_TRUE(errors::Is(out.Err, consts::ErrRegistrationAnswerUnknown)) << (out.Err ? out.Err.Message() : "none");
    ASSERT_TRUE(StoredRecord().has_value());
    (void)account_->Reload(Context());
  }
  void OpenFromMenu() {
    std::vector<ui::MenuItem> items = dialog_->MenuItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Check result");
    items[0].action();
    h_.Frames(2);
  }
  void CheckWith(const std::string& password) {
    h_.Frames(2);
    h_.Ui().Type(password.c_str());
    h_.Frames(2);
    testing::TapModalAction(h_, *dialog_->Dialog(), "Check result");
    tasks_.RunAll();
    h_.Loop().Advance(0ms);
    h_.Frames(2);
  }
  std::string Title() const { return dialog_->Dialog()->Title(); }

  testing::KitHarness h_{ImVec2(1000, 800)};
  testing::HeldBackgroundTasks tasks_;
  testing::LogRecorder log_;
  testing::AccountKeyHierarchy ann_;
  std::shared_ptr<entities::account::AccountPresenter> account_;
  std::shared_ptr<entities::account::AttemptCheck> check_;
  std::shared_ptr<ResumePending> dialog_;
  std::vector<std::string> results_;
};

TEST_F(ResumePendingDialog, TheCheckIsOfferedOnlyForAStoredRequestWithNoAccountShown) {
  struct Case {
    const char* name;
    models::AccountInfo info;
    bool offered;
  };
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)account_->Set(c.info, Error());
    EXPECT_EQ(dialog_->MenuItems().size(), c.offered ? 1u : 0u);
  }
}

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
  ASSERT_NE(dialog_->CurrentAttempt()->ResumeProblem(), nullptr);
  EXPECT_EQ(dialog_->CurrentAttempt()->ResumeProblem()->text,
            "The current password is incorrect. Try again or recover your password with your 24 words.");
  ASSERT_TRUE(StoredRecord().has_value());
  EXPECT_EQ(StoredRecord()->ID, before->ID);

  CheckWith(testing::kSignInRigPassword);
  EXPECT_EQ(Title(), "Account deleted");
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_TRUE(dialog_->MenuItems().empty()) << "nothing is left to check";
  EXPECT_EQ(StateOf(usecases::kAccountCurrentKey), "");
  testing::TapModalAction(h_, *dialog_->Dialog(), "Close");
  EXPECT_EQ(results_, (std::vector<std::string>{"Account deleted"}));
}

TEST_F(ResumePendingDialog, ClosingDuringTheCheckLetsItFinishAndReport) {
  LoseADeletionAnswer();
  OpenFromMenu();
  h_.Frames(2);
  h_.Ui().Type(testing::kSignInRigPassword);
  h_.Frames(2);
  testing::TapModalAction(h_, *dialog_->Dialog(), "Check result");
  EXPECT_EQ(Title(), "Checking the result");
  testing::TapModalAction(h_, *dialog_->Dialog(), "Close and check later");
  EXPECT_FALSE(dialog_->Dialog()->Visible());
  tasks_.RunAll();
  h_.Loop().Advance(0ms);
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_EQ(results_, (std::vector<std::string>{"Account deleted"}));
}

TEST_F(ResumePendingDialog, WithNothingStoredAnyMoreTheCheckEndsInARestart) {
  models::AccountInfo pending_alone;
  pending_alone.Handle = kResumeHandle;
  pending_alone.Status.Pending = true;
  (void)account_->Set(pending_alone, Error());
  OpenFromMenu();
  CheckWith(testing::kSignInRigPassword);
  EXPECT_EQ(Title(), "Confirmation expired");
  EXPECT_EQ(testing::ModalActionTexts(*dialog_->Dialog()), (std::vector<std::string>{"Close", "Start again"}));
}

}  // namespace
}  // namespace hollvane::features::resume_pending
