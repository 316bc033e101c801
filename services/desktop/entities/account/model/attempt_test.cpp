// The sensitive-action attempt drawn headless in a dialog of its own: the
// sending hook is fired as the pending store fires it, the use case's error
// handed to Settle, and the check of a stored request runs through a
// scripted pending use case (the check's own path is tested with the real
// store in the password change's tests).
#include "services/desktop/entities/account/model/attempt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/data/adapters/http/http_client.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/account_pending.h"
#include "testing/account_screen_doubles.h"
#include "testing/face_log_recorder.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::entities::account {
namespace {

using namespace std::chrono_literals;

// The expected texts are the English translations, so they hold only after the suite has switched
// the language in SetUpTestSuite.
constexpr char kAttemptCancelled[] = "Action cancelled. Your account has not changed.";
constexpr char kAttemptWrong[] =
    "The current password is incorrect. Try again or recover your password with your 24 words.";
constexpr char kAttemptGeneric[] = "Could not reach Hollvane. Please try again later.";
constexpr char kAttemptCommitted[] =
    "The account change was saved on the server. Sign in with the same @name and current password to finish setup "
    "on this computer.";

// The pending use case behind the attempt's check: answers what the test
// scripted and keeps the passwords it was given.
class AttemptPendingScript final : public usecases::IAccountPendingUseCase {
 public:
  // The lock is needed because this is called from the check's background task, while the test
  // body scripts answers and reads the passwords.
  usecases::AccountInfoOutcome Execute(const Context&, const std::string& password) override {
    std::lock_guard<std::mutex> lock(mu_);
    passwords_.push_back(password);
    return answer_;
  }
  // The account is the same for every answer, errors included, so a test varies only the error.
  void Answer(Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = {testing::SignedInAccountInfo(7, "ann.lee", true), std::move(err)};
  }
  std::vector<std::string> Passwords() {
    std::lock_guard<std::mutex> lock(mu_);
    return passwords_;
  }

 private:
  std::mutex mu_;
  usecases::AccountInfoOutcome answer_;  // guarded by mu_
  std::vector<std::string> passwords_;   // guarded by mu_
};

// Plays the part of an owning dialog: it counts the attempt's callbacks, cancels its context from
// the closed hook when Closed allows it, and steps background work and the UI loop by hand so that
// the views in between can be inspected.
class AttemptScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    (void)account_->Set(testing::SignedInAccountInfo(7, "ann.lee", true), Error());
    Fresh();
  }
  // A new attempt in the shown dialog, with a new dialog context.
  void Fresh() {
    // Tests that loop over cases call this again, so the counters start from zero for each case;
    // wanted_ is left as the test set it.
    results_.clear();
    wrongs_ = restarts_ = cancels_ = 0;
    std::tie(ctx_, cancel_) = Context::Background().WithCancel();
    // The modal is reused. NewAttempt points its dismiss control at the new attempt, and the
    // assignment releases the fixture's hold on the old one.
    attempt_ = NewAttempt(modal_,
                          {"Change password", "ann.lee", "Password changed", "Use the new password to sign in."},
                          std::make_shared<AttemptCheck>(pending_, account_), "change password", log_.logger());
    attempt_->OnResult = [this](const std::string& text) { results_.push_back(text); };
    attempt_->OnWrong = [this] { ++wrongs_; };
    attempt_->OnRestart = [this] { ++restarts_; };
    attempt_->Wanted = [this] { return wanted_; };
    // As the owning dialogs do: cancel while nothing was sent.
    modal_->OnClosed = [this] {
      if (attempt_->Closed()) {
        ++cancels_;
        cancel_();
      }
    };
    modal_->Show();
  }

  Context Begin() {
    const Context request = attempt_->Begin(ctx_);
    h_.Frames(2);
    return request;
  }
  // The pending store's call right after staging, from its background task.
  void FireSending(const Context& request) {
    // A real second thread fires the hook, as in use, and the join guarantees that the sent flag
    // is set before the test goes on. The view change was only posted, so it appears once the loop
    // is advanced.
    std::thread([request] { models::AccountSending(request); }).join();
    h_.Loop().Advance(0ms);
    h_.Frames(2);
  }
  void Settle(const Error& err) {
    attempt_->Settle(err);
    h_.Frames(2);
  }
  // Runs the held check and its posted result.
  void FinishCheck() {
    // The order counts: running the held task posts Settle to the UI loop, and advancing the loop
    // by no time then delivers it.
    tasks_.RunAll();
    h_.Loop().Advance(0ms);
    h_.Frames(2);
  }
  std::vector<std::string> Actions() const {
    std::vector<std::string> texts;
    for (const ui::ModalButton& b : modal_->Buttons()) texts.push_back(b->text);
    return texts;
  }
  ui::ModalButton Action(const std::string& text) const {
    for (const ui::ModalButton& b : modal_->Buttons()) {
      if (b->text == text) return b;
    }
    ADD_FAILURE() << "no action " << text;
    // An empty model instead of null lets callers read its fields after the failure has been
    // recorded.
    return std::make_shared<ui::ButtonModel>();
  }
  void Tap(const std::string& text) {
    const ui::ModalButton button = Action(text);
    // A failed ASSERT leaves only this helper, not the test that called it, so the checks after a
    // refused tap still run.
    ASSERT_FALSE(button->disabled) << text;
    if (button->on_tapped) button->on_tapped();
    h_.Frames(2);
  }

  // Declaration order matters: modal_ takes the harness's canvas in its initializer, so h_ has to
  // be constructed first and is destroyed after it.
  testing::KitHarness h_{ImVec2(1000, 700)};
  testing::HeldBackgroundTasks tasks_;
  testing::LogRecorder log_;
  std::shared_ptr<AccountPresenter> account_ = std::make_shared<AccountPresenter>(nullptr);
  std::shared_ptr<AttemptPendingScript> pending_ = std::make_shared<AttemptPendingScript>();
  std::shared_ptr<ui::Modal> modal_ = std::make_shared<ui::Modal>("Change password", &h_.Canvas());
  std::shared_ptr<Attempt> attempt_;
  Context ctx_;
  Context::CancelFunc cancel_;
  std::vector<std::string> results_;
  int wrongs_ = 0, restarts_ = 0, cancels_ = 0;
  bool wanted_ = true;
};

TEST_F(AttemptScreen, ClosingWhileCheckingCancelsAndSaysNothingChanged) {
  Begin();
  EXPECT_EQ(modal_->Title(), "Checking password");
  EXPECT_EQ(attempt_->ShownText(), "Confirming it is you. No changes have been sent yet.");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel"}));
  EXPECT_TRUE(attempt_->Spinning());

  // The tap goes through Dismiss, which hides the dialog; the closed hook then finds nothing sent
  // and cancels the context, and Dismiss ends in its last branch with the cancelled text.
  Tap("Cancel");
  EXPECT_FALSE(modal_->Visible());
  EXPECT_EQ(cancels_, 1);
  EXPECT_TRUE(ctx_.Done());
  EXPECT_FALSE(attempt_->Spinning());
  EXPECT_EQ(results_, (std::vector<std::string>{kAttemptCancelled}));

  // The use case then ends with the cancellation: nothing more is said.
  Settle(context_errors::ErrCanceled);
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(AttemptScreen, AfterSendingClosingLeavesTheRequestRunningAndItsEndingIsReported) {
  struct Case {
    const char* name;
    Error err;
    std::string reported;
  };
  // The cases cover the two ways a hidden dialog reports: success gives the attempt's own done
  // text, while an error is put into words by the password message table.
  const Case cases[] = {
      {"success", Error(), "Password changed"},
      {"wrong password after all", consts::ErrOpaqueCredentialsInvalid, kAttemptWrong},
      {"commit pending", errors::Make(consts::AccountCommitPendingError{errors::New("disk full")}), kAttemptCommitted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    FireSending(Begin());
    EXPECT_TRUE(attempt_->Sent());
    EXPECT_EQ(modal_->Title(), "Saving the change");
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Close and check later"}));

    Tap("Close and check later");
    EXPECT_FALSE(modal_->Visible());
    // The hook has set the sent flag, so Closed returns false and the fixture leaves the context
    // alone.
    EXPECT_EQ(cancels_, 0) << "a sent request is not cancelled";
    EXPECT_FALSE(ctx_.Done());
    EXPECT_TRUE(results_.empty()) << "nothing is known yet";

    Settle(c.err);
    // One entry proves that closing stayed silent and that Settle alone reported.
    EXPECT_EQ(results_, (std::vector<std::string>{c.reported}));
  }
}

TEST_F(AttemptScreen, ACancellationReachingSettleHidesTheDialogSilently) {
  Begin();
  // The cancellation is wrapped in request text, so this also checks that it is recognised inside
  // another error. No result follows because Show hides the modal without going through Dismiss.
  Settle(errors::Wrap(context_errors::ErrCanceled, "GET /auth/v2/account/keys"));
  EXPECT_FALSE(modal_->Visible());
  EXPECT_TRUE(results_.empty());
}

TEST_F(AttemptScreen, ACommitPendingOnTheServerIsShownAndClosingReportsIt) {
  FireSending(Begin());
  // This outcome is remembered as unsettled, which is why closing the view below describes the
  // saved change instead of saying that the action was cancelled.
  Settle(errors::Make(consts::AccountCommitPendingError{errors::New("keyring unavailable")}));
  EXPECT_EQ(modal_->Title(), "Change saved to your account");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Close and check later", "Retry saving"}));
  EXPECT_EQ(Action("Retry saving")->importance, ui::Importance::High);

  Tap("Close and check later");
  EXPECT_EQ(results_, (std::vector<std::string>{kAttemptCommitted}));
  EXPECT_EQ(cancels_, 0);
}

TEST_F(AttemptScreen, RetrySavingChecksTheStoredRequestWithThePasswordAndShowsSuccess) {
  // Set before the retry because RunCheck takes its copy of the password at the moment the button
  // is tapped.
  attempt_->Password = "the new password";
  FireSending(Begin());
  Settle(errors::Make(consts::AccountCommitPendingError{errors::New("keyring unavailable")}));
  pending_->Answer(Error());
  Tap("Retry saving");
  // The check is still held in tasks_, so the view in between can be examined before FinishCheck
  // lets it run.
  EXPECT_EQ(modal_->Title(), "Checking the result");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Close and check later"}));

  FinishCheck();
  EXPECT_EQ(pending_->Passwords(), (std::vector<std::string>{"the new password"}));
  EXPECT_TRUE(attempt_->Succeeded());
  EXPECT_EQ(modal_->Title(), "Password changed");
  EXPECT_EQ(account_->View().Handle(), "ann.lee");
  // The success view is already on screen, yet the owner hears of it only through this close.
  Tap("Close");
  EXPECT_EQ(results_, (std::vector<std::string>{"Password changed"}));
}

TEST_F(AttemptScreen, ALostAnswerOffersACheckThatClosingDoesNotStop) {
  FireSending(Begin());
  Settle(errors::Join(consts::ErrRegistrationAnswerUnknown, errors::New("connection reset")));
  EXPECT_EQ(modal_->Title(), "Result not yet known");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Close and check later", "Check result"}));

  pending_->Answer(Error());
  Tap("Check result");
  // The task has not run yet, so Dismiss still finds the earlier unknown answer and describes it.
  Tap("Close and check later");
  EXPECT_FALSE(modal_->Visible());
  // Closed with the earlier result unsettled: that is what the owner hears now.
  ASSERT_EQ(results_.size(), 1u);
  FinishCheck();
  // The second result comes from Report: the check succeeded while the dialog was hidden.
  EXPECT_EQ(results_.size(), 2u);
  EXPECT_EQ(results_.back(), "Password changed") << "the check ran on and reported";
}

TEST_F(AttemptScreen, ARateLimitOfNoSecondsWaitsOneAndOffersNoRestart) {
  // Zero and a negative value both end at the floor of one second, so the text never shows "0 s"
  // or "-5 s".
  for (int64_t retry_after : {0, -5}) {
    SCOPED_TRACE(retry_after);
    Begin();
    Settle(errors::Make(consts::TooManyRequestsError{retry_after}));
    EXPECT_EQ(modal_->Title(), "Too many attempts");
    EXPECT_EQ(attempt_->ShownText(),
              "Try again in 1 s. Your account has not changed. You can close this window and keep using your photos.");
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Close", "Start again"}));
    // The button is listed but disabled, so the user sees the way on without being able to use it
    // during the wait.
    EXPECT_TRUE(Action("Start again")->disabled);
  }
}

TEST_F(AttemptScreen, RestartViewsOfferStartAgain) {
  struct Case {
    Error err;
    const char* title;
  };
  // Four different errors lead to restart views that differ in title and text but share the same
  // two buttons.
  const Case cases[] = {
      {consts::ErrOperationExpired, "Confirmation expired"},
      {consts::ErrOperationAuthorityLost, "Confirm again"},
      {consts::ErrAccountKeysChanged, "Account already changed"},
      {errors::Make(adapters::HttpTransportError{"GET http://127.0.0.1/x", "refused"}), "No connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Fresh();
    Begin();
    Settle(c.err);
    EXPECT_EQ(modal_->Title(), c.title);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Close", "Start again"}));
    Tap("Start again");
    EXPECT_FALSE(modal_->Visible());
    // The count is exactly one per case because Fresh has reset it.
    EXPECT_EQ(restarts_, 1);
  }
}

TEST_F(AttemptScreen, AWrongPasswordGoesBackToTheDialogOnlyOnAFreshAttempt) {
  Begin();
  Settle(consts::ErrOpaqueCredentialsInvalid);
  // Nothing had been rechecked yet, so the wrong password reached the dialog's own handler.
  EXPECT_EQ(wrongs_, 1);

  // From an outcome view's check the password step is not offered again.
  FireSending(Begin());
  Settle(errors::Join(consts::ErrRegistrationAnswerUnknown, errors::New("reset")));
  pending_->Answer(consts::ErrOpaqueCredentialsInvalid);
  Tap("Check result");
  FinishCheck();
  // Still one: the recheck turned the same error into a general failure. That view has no key of
  // its own, which is why its title is the action's name.
  EXPECT_EQ(wrongs_, 1);
  EXPECT_EQ(modal_->Title(), "Change password");
  EXPECT_EQ(attempt_->ShownText(), kAttemptGeneric)
      << "the generic message of the key-change table";
}

TEST_F(AttemptScreen, TheResumeStepAsksAgainAfterAWrongPassword) {
  attempt_->ShowResume("Check the result of the earlier change.", "Current account password");
  h_.Frames(2);
  EXPECT_EQ(modal_->Title(), "Change password");
  ASSERT_EQ(Actions(), (std::vector<std::string>{"Close", "Check result"}));
  // A different error from the one in the other wrong-password tests; it too must lead back to the
  // password step.
  pending_->Answer(consts::ErrEncryptionPasswordWrong);
  h_.Ui().Type("old password");
  h_.Frames(2);
  Tap("Check result");
  EXPECT_EQ(modal_->Title(), "Checking the result");
  FinishCheck();
  // The typed text reached the check, which shows that the resume callback stored it in Password
  // before starting the check.
  EXPECT_EQ(pending_->Passwords(), (std::vector<std::string>{"old password"}));
  // The same paragraph is back because OnWrong redraws the resume step with the text it captured;
  // the error sits in the separate problem label.
  EXPECT_EQ(attempt_->ShownText(), "Check the result of the earlier change.");
  ASSERT_NE(attempt_->ResumeProblem(), nullptr);
  EXPECT_TRUE(attempt_->ResumeProblem()->visible);
  EXPECT_EQ(attempt_->ResumeProblem()->text, kAttemptWrong);
}

TEST_F(AttemptScreen, AnUnnamedErrorRestartsWhileWantedAndElseClosesWithTheMessage) {
  Begin();
  Settle(errors::New("storage quota exceeded"));
  EXPECT_EQ(modal_->Title(), "Change password");
  EXPECT_EQ(attempt_->ShownText(), kAttemptGeneric);
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Close", "Start again"}));
  EXPECT_FALSE(Action("Start again")->disabled);
  // The user sees only the generic text, while the log gets one error entry under the name the
  // attempt was created with.
  EXPECT_EQ(log_.Messages(models::LogLevel::kError), (std::vector<std::string>{"change password"}));

  // The Wanted callback reads this member when it is called, so the existing attempt sees the
  // change without a call to Fresh.
  wanted_ = false;
  modal_->Show();
  Begin();
  Settle(errors::New("storage quota exceeded"));
  EXPECT_FALSE(modal_->Visible());
  // The message arrives once, with no cancelled text beside it, since this path hides the modal
  // directly.
  EXPECT_EQ(results_, (std::vector<std::string>{kAttemptGeneric}));
}

TEST_F(AttemptScreen, TheDialogsCloseControlAndEscapeGoThroughTheAttempt) {
  ASSERT_TRUE(modal_->HasCloseControl());
  // Begin was never called, so nothing is sent, checked or unsettled, and Dismiss reaches its last
  // branch.
  modal_->Escape();
  EXPECT_FALSE(modal_->Visible());
  EXPECT_EQ(results_, (std::vector<std::string>{kAttemptCancelled}));
}

}  // namespace
}  // namespace hollvane::entities::account
