/*
 * Runs the shell's account wiring with its own presenter and dialogs over use cases that are
 * mostly doubles, inside a UI harness. A test adjusts deps_ first and then calls Make, because the
 * account is built from them. Background work is held until Settle runs it and advances the UI
 * loop, so the result of a read is looked at only after Settle. The callbacks for notifications,
 * the pop-up and the policy schedule all write to events_, which makes their relative order part
 * of what a test compares. Other states of the account are put straight into the presenter with
 * Set, without a read.
 */
#include "services/desktop/app/shell_account.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"
#include "core/data/consts/errors.h"
#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"
#include "core/data/consts/typed_errors.h"
#include "services/desktop/shared/ui/palette.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/repositories/app_state_repository.h"
#include "services/desktop/app/migrations/runner.h"
#include "core/usecases/account/account_signature_set_use_case.h"
#include "testing/account_screen_doubles.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "testing/face_log_recorder.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::app {
namespace {

using namespace std::chrono_literals;
using testing::SignedInAccountInfo;

// An unlock that succeeds with the account's keys open.
class UnlockingAccount final : public usecases::IAccountUnlockUseCase {
 public:
  // The string passed in is ignored, so the outcome of the unlock test does not depend on the text
  // it types.
  usecases::AccountInfoOutcome Execute(const Context&, const std::string&) override {
    return {SignedInAccountInfo(7, "ann.lee", true), Error()};
  }
};

// A password change that only says which account it was asked to change.
class RecordingPasswordChange final : public usecases::IAccountPasswordChangeUseCase {
 public:
  Error Execute(const Context&, int64_t account_id, const std::string&, const std::string&,
                const std::string& handle) override {
    asked = std::to_string(account_id) + " " + handle;
    return Error();
  }
  std::string asked;
};

// A password recovery that takes every phrase and only says which account
// it was asked to recover.
class RecordingPasswordRecover final : public usecases::IAccountPasswordRecoverUseCase {
 public:
  // An empty Error accepts the phrase. Together with the empty list of unknown words this lets the
  // made-up phrase of the recovery test through to Execute.
  Error CheckPhrase(std::string_view) const override { return Error(); }
  std::vector<int> UnknownWords(std::string_view) const override { return {}; }
  Error Execute(const Context&, int64_t account_id, const std::string&, const std::string&,
                const std::string& handle) override {
    // Id and handle go into one string, such as "7 ann.lee", so a single comparison covers both.
    // Entries are appended, so a request sent twice would show as two.
    asked.push_back(std::to_string(account_id) + " " + handle);
    return Error();
  }
  std::vector<std::string> asked;
};

// A registration that is offered but never run here.
class OfferedRegistration final : public usecases::IAccountRegisterUseCase {
 public:
  std::shared_ptr<usecases::AccountRegistration> Begin() override {
    return std::make_shared<usecases::AccountRegistration>();
  }
  Result<usecases::PublicNameAvailability> CheckHandle(const Context&, const std::string&) override {
    return usecases::PublicNameAvailable;
  }
  usecases::AccountInfoOutcome Execute(const Context&, usecases::AccountRegistration&,
                                       const usecases::AccountRegisterForm&) override {
    return {{}, consts::ErrRegistrationAnswerUnknown};
  }
};

// A renewal and a deletion that are offered but never run here.
class OfferedRenewal final : public usecases::IAccountRecoveryKeyRenewUseCase {
 public:
  usecases::RecoveryWords Begin() override { return {}; }
  Error Execute(const Context&, int64_t, const std::string&, usecases::RecoveryWords&,
                const std::array<std::string, 3>&) override {
    return errors::New("not run here");
  }
};
class OfferedDeletion final : public usecases::IAccountDeleteUseCase {
 public:
  usecases::AccountDeleteOutcome Execute(const Context&, int64_t, const std::string&, const std::string&,
                                         const std::string&) override {
    return {false, errors::New("not run here")};
  }
};

// A rotation and a start-over that are offered but never run here.
class OfferedRotation final : public usecases::IAccountRotateKeysUseCase {
 public:
  usecases::AccountRotateKeys Begin() override { return {}; }
  Error Prove(const Context&, usecases::AccountRotateKeys&, const usecases::AccountRotateKeysForm&) override {
    return consts::ErrRegistrationAnswerUnknown;
  }
  Error Execute(const Context&, usecases::AccountRotateKeys&, const usecases::AccountRotateKeysForm&) override {
    return consts::ErrRegistrationAnswerUnknown;
  }
};
class OfferedStartOver final : public usecases::IAccountStartOverUseCase {
 public:
  usecases::AccountStartOver Begin() override { return {}; }
  Error Execute(const Context&, usecases::AccountStartOver&, const usecases::AccountStartOverForm&) override {
    return consts::ErrRegistrationAnswerUnknown;
  }
};

// Takes the middle of the rectangle the button was last drawn in: corners (100, 40) and (180, 70)
// give (140, 55). The button must have been drawn before this is called, so the callers run some
// frames first.
ImVec2 WiringButtonCentre(const ui::ButtonModel& b) {
  return ImVec2((b.drawn_min.x + b.drawn_max.x) / 2, (b.drawn_min.y + b.drawn_max.y) / 2);
}

class ShellAccountTest : public ::testing::Test {
 protected:
  // The tests find buttons and compare labels by their English text, so the language has to be set
  // before the first of them runs.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  // Sets what the tests have in common: a signed-in capable build with a read, an unlock and a
  // fingerprint. The other use cases stay unset, and a test that needs one puts it into deps_
  // before Make.
  void SetUp() override {
    deps_.Log = log_.logger();
    deps_.AccountRead = read_;
    deps_.SignIn = std::make_shared<testing::SignInAvailability>(true);
    deps_.AccountUnlock = std::make_shared<UnlockingAccount>();
    deps_.Fingerprint = adapters::e2e::NewFingerprintAdapter("hollvane").value();
  }

  // Builds a new account from deps_ as they stand and lets go of the former one, so a test may
  // call it once per case. A later change to deps_ does not reach the account, but read_ is shared
  // with it and can still be given new answers. The callbacks are in place before the first read
  // is started.
  void Make() {
    account_ = NewShellAccount(&h_.Canvas(), deps_);
    account_->PolicyStart = [this] { events_.push_back("policy"); };
    account_->OnViewChanged = [this] { ++view_changes_; };
    account_->Wire([this](const std::string& text) { events_.push_back("notify " + text); },
                   [this] { events_.push_back("profile"); });
  }
  // Background work, then what it posted to the UI thread.
  void Settle() {
    // The order matters: the tasks post their results to the UI loop while they run. Advancing the
    // loop first would find nothing to do and leave those results waiting for the next call.
    tasks_.RunAll();
    h_.Loop().Advance(1ms);
  }
  std::vector<std::string> Labels(const std::vector<ui::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.label);
    return out;
  }

  testing::KitHarness h_{ImVec2(1000, 800)};
  // Background tasks wait here until RunAll, so a test can use Held to see whether one was started
  // before it has had any effect.
  testing::HeldBackgroundTasks tasks_;
  testing::LogRecorder log_;
  std::shared_ptr<testing::ScriptedAccountRead> read_ = std::make_shared<testing::ScriptedAccountRead>();
  Deps deps_;
  // Declared after the harness, the held tasks and the log, so it is released before them. Placed
  // above h_ it would outlive the canvas it points to.
  std::shared_ptr<ShellAccount> account_;
  std::vector<std::string> events_;
  int view_changes_ = 0;
};

// A missing sign-in service and one that reports itself unavailable must lead to the same result.
// SetUp supplies a working reader in both cases, so it is the lack of a sign-in that keeps the
// account from being read.
TEST_F(ShellAccountTest, ABuildWithoutSignInOffersOneDisabledItemAndReadsNothing) {
  struct Case {
    const char* name;
    std::shared_ptr<usecases::IAccountSignInUseCase> sign_in;
  };
  const Case cases[] = {
      {"no sign-in service", nullptr},
      {"sign-in not available", std::make_shared<testing::SignInAvailability>(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deps_.SignIn = c.sign_in;
    Make();
    EXPECT_FALSE(account_->SignInAvailable());
    EXPECT_FALSE(account_->Presenter().View().Loading) << "even with an account reader in the record";
    const std::vector<ui::MenuItem> menu = account_->PrimaryMenu();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].label, "Sign in");
    EXPECT_TRUE(menu[0].disabled);
    account_->ReadOnce();
    account_->Read();
    // Looked at before Settle, which would run a queued read and empty the queue. The run counter
    // afterwards confirms that no read got through by another way.
    EXPECT_EQ(tasks_.Held(), 0u);
    Settle();
    EXPECT_EQ(read_->runs, 0);
    EXPECT_TRUE(account_->SecurityActions().empty());
  }
}

// Walks the delay of 30 seconds as 20 + 9 + 1. After 29 seconds nothing may be held, and the last
// second fires the timer. Had one of the requests made at 20 seconds restarted it, the read would
// be due only at 50.
TEST_F(ShellAccountTest, ARetryDelayLeadsToExactlyOneReReadAfterIt) {
  // One answer carries both an account and a retry error, so the view shows a signed-in account
  // and a RetryAfter of 30 at the same time.
  read_->Answer({SignedInAccountInfo(7, "ann.lee", true), errors::Make(consts::SessionsRevokingError{30})});
  Make();
  account_->ReadOnce();
  account_->ReadOnce();
  Settle();
  ASSERT_EQ(read_->runs, 1) << "the first read of a run happens once";
  ASSERT_EQ(account_->Presenter().View().RetryAfter, 30);
  EXPECT_TRUE(account_->RecheckPending());

  // However often it is asked meanwhile, the pending re-read is neither
  // doubled nor moved.
  h_.Loop().Advance(20s);
  for (int i = 0; i < 5; ++i) account_->RecheckLater();
  // The empty text is not notified, but Announce still asks for a re-read. This makes a sixth
  // request on top of the five in the loop.
  account_->Announce("");
  h_.Loop().Advance(9s);
  EXPECT_EQ(tasks_.Held(), 0u);
  // This answer carries no error, so the second read brings RetryAfter down to 0, and with that
  // the chain of re-reads ends.
  read_->Answer({SignedInAccountInfo(7, "ann.lee", true), Error()});
  h_.Loop().Advance(1s);
  // The timer has fired, so nothing is pending any more, but the read it started is only held so
  // far. The run counter moves in the Settle that follows.
  EXPECT_FALSE(account_->RecheckPending());
  Settle();
  EXPECT_EQ(read_->runs, 2);
  EXPECT_EQ(account_->Presenter().View().RetryAfter, 0);

  // Four times the former delay, so a timer armed again after the second read would have fired by
  // now.
  h_.Loop().Advance(120s);
  Settle();
  EXPECT_EQ(read_->runs, 2) << "no delay any more: no further read";
}

// Covers which rows exist, what they say and which of them can be chosen, in three stages: states
// without an account, an account with locked keys and the same account with open keys.
TEST_F(ShellAccountTest, SecurityActionsFollowTheAccountAndItsKeys) {
  Make();
  Settle();
  struct Case {
    const char* name;
    models::AccountInfo info;
    Error err;
    size_t rows;
  };
  models::AccountInfo confirmed;  // signed in, no account yet
  confirmed.Status.SignedIn = true;
  // The second and third cases share the same error and differ only in the sign-in, so it is the
  // sign-in that takes the count from 0 to 7. An account id is not needed for the rows to be
  // listed.
  const Case empty_cases[] = {
      {"signed out", models::AccountInfo{}, Error(), 0},
      {"failed read, no account", models::AccountInfo{}, errors::New("connection refused"), 0},
      {"offline without an account", confirmed, errors::New("connection refused"), 7},
  };
  for (const Case& c : empty_cases) {
    SCOPED_TRACE(c.name);
    (void)account_->Presenter().Set(c.info, c.err);
    EXPECT_EQ(account_->SecurityActions().size(), c.rows);
  }

  (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", false), Error());
  // The rows are addressed by position, so their order is part of the contract: 0 fingerprint, 1
  // password, 2 recovery words, 3 master key, 4 sign-out everywhere, 5 start over, 6 deletion.
  // Inserting a row shifts the indexes here and in the tests for the password and the sign-out.
  std::vector<widgets::account_panel::SecurityAction> locked = account_->SecurityActions();
  ASSERT_EQ(locked.size(), 7u);
  EXPECT_EQ(locked[0].Label, "Fingerprint…");
  EXPECT_EQ(locked[0].Title, "Key fingerprint");
  EXPECT_EQ(locked[0].Detail, "Unlock required — For verification when sharing photos");
  EXPECT_EQ(locked[0].Group, "Password and keys");
  EXPECT_FALSE(locked[0].Item.has_value()) << "no fingerprint while the keys are locked";
  EXPECT_EQ(locked[2].Detail, "Unlock required — The previous words will stop working");
  // The row is muted while the keys are locked. The list of tones further down expects the warning
  // colour for the same row once they are open.
  EXPECT_EQ(locked[3].Tone, ui::ColorTextMuted);
  EXPECT_EQ(locked[4].Detail, "You will need to sign in again") << "not prefixed";

  (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", true), Error());
  // With open keys the count stays at 7. The unlock prefix disappears from the detail and the
  // fingerprint row gains an entry, so locking changes what a row offers and not whether it is
  // there.
  std::vector<widgets::account_panel::SecurityAction> open = account_->SecurityActions();
  ASSERT_EQ(open.size(), 7u);
  EXPECT_EQ(open[0].Detail, "For verification when sharing photos");
  ASSERT_TRUE(open[0].Item.has_value());
  EXPECT_EQ(open[0].Item->label, "Fingerprint…");
  std::vector<std::string> titles, groups;
  std::vector<std::optional<ui::Rgba>> tones;
  for (const auto& a : open) {
    titles.push_back(a.Title);
    groups.push_back(a.Group);
    tones.push_back(a.Tone);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Key fingerprint", "Change password", "New recovery words",
                                              "Change master key", "Sign out on every computer",
                                              "Start over with new keys", "Delete the account"}));
  EXPECT_EQ(groups, (std::vector<std::string>{"Password and keys", "Password and keys", "Password and keys",
                                              "Password and keys", "Account access", "Dangerous actions",
                                              "Dangerous actions"}));
  EXPECT_EQ(tones, (std::vector<std::optional<ui::Rgba>>{std::nullopt, std::nullopt, std::nullopt, ui::ColorWarning,
                                                         std::nullopt, ui::ColorWarning, ui::ColorError}));
}

// The three items depend on different things: new recovery words need the keys open on this
// computer, the deletion is offered even while they are locked, and the check of an unsettled
// request appears without an account.
TEST_F(ShellAccountTest, TheWordsAndDeletionRowsAndTheResumeEntryFollowTheAccount) {
  deps_.RecoveryKeyRenew = std::make_shared<OfferedRenewal>();
  deps_.AccountDelete = std::make_shared<OfferedDeletion>();
  Make();
  Settle();
  // SecurityActions returns a new vector that lives only as long as the loop, so the row is handed
  // back as a copy. A title that is not found fails the test and yields an empty row.
  auto row = [this](const std::string& title) {
    for (widgets::account_panel::SecurityAction& a : account_->SecurityActions()) {
      if (a.Title == title) return a;
    }
    ADD_FAILURE() << "no row " << title;
    return widgets::account_panel::SecurityAction{};
  };
  models::AccountInfo pending_alone;  // a deletion whose answer never came
  pending_alone.Handle = "ann.lee";
  pending_alone.Status.Pending = true;
  struct Case {
    const char* name;
    models::AccountInfo info;
    bool words;
    bool deletion;
    bool resume;
  };
  const Case cases[] = {
      {"unlocked", SignedInAccountInfo(7, "ann.lee", true), true, true, false},
      {"locked on this computer", SignedInAccountInfo(7, "ann.lee", false), false, true, false},
      {"an unsettled request and no account", pending_alone, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)account_->Presenter().Set(c.info, Error());
    // The unsettled case has no account id and skips the rows, because the lookup reports a
    // failure for a row it cannot find.
    if (c.info.ID > 0) {
      EXPECT_EQ(row("New recovery words").Item.has_value(), c.words);
      EXPECT_EQ(row("Delete the account").Item.has_value(), c.deletion);
    }
    const std::vector<std::string> primary = Labels(account_->PrimaryMenu());
    // Counted instead of searched for, so an entry offered twice fails as well.
    EXPECT_EQ(std::count(primary.begin(), primary.end(), "Check result"), c.resume ? 1 : 0);
  }

  (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", false), Error());
  row("Delete the account").Item->action();
  h_.Frames(2);
  ASSERT_NE(account_->DeleteAccountDialog().Dialog(), nullptr);
  EXPECT_TRUE(account_->DeleteAccountDialog().Dialog()->Visible());
  EXPECT_EQ(account_->DeleteAccountDialog().Dialog()->Title(), "Delete account");
}

// Changed opens the pop-up before it notifies, while Announce leaves the pop-up alone. An empty
// text adds no notification but still asks for the policy start, so two announcements give two
// "policy" events. The callback here only records requests; starting once is up to the schedule
// behind it.
TEST_F(ShellAccountTest, ResultsOpenTheProfileNotifyAndStartThePolicyForASignedInAccount) {
  Make();
  Settle();
  events_.clear();
  account_->Changed("Password changed");
  EXPECT_EQ(events_, (std::vector<std::string>{"profile", "notify Password changed"})) << "signed out: no policy";

  (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", true), Error());
  events_.clear();
  account_->Announce("Signed in as @ann.lee");
  account_->Announce("");
  EXPECT_EQ(events_, (std::vector<std::string>{"notify Signed in as @ann.lee", "policy", "policy"}));
}

TEST_F(ShellAccountTest, TheUnlockEntryUnlocksAndReportsThroughTheProfile) {
  read_->Answer({SignedInAccountInfo(7, "ann.lee", false), Error()});
  Make();
  account_->ReadOnce();
  Settle();
  std::vector<ui::MenuItem> menu = account_->PrimaryMenu();
  ASSERT_EQ(Labels(menu), std::vector<std::string>{"Unlock the account…"});
  // Cleared before the entry is chosen, not after the dialog is open. The final comparison
  // therefore also shows that opening the dialog reports nothing by itself.
  events_.clear();
  menu[0].action();
  h_.Frames(3);
  features::unlock_account::UnlockAccount& dialog = account_->Unlock();
  ASSERT_TRUE(dialog.Dialog().Visible());
  std::vector<std::string> actions;
  for (const auto& b : dialog.Dialog().Buttons()) actions.push_back(b->text);
  EXPECT_EQ(actions, (std::vector<std::string>{"Cancel", "Unlock"})) << "no restore-access dialog without a recovery";
  // The text is typed at the window and not set on a field, so it reaches the password only if the
  // dialog has given its field the focus in the frames just drawn.
  h_.Ui().Type("correct horse battery staple");
  h_.Frames(2);
  h_.Click(WiringButtonCentre(*dialog.Confirm()));
  Settle();
  EXPECT_FALSE(dialog.Dialog().Visible());
  // The scripted read was given an account with locked keys, so the open keys seen here come from
  // the answer of the unlock.
  EXPECT_TRUE(account_->Presenter().View().Changeable());
  EXPECT_EQ(events_, (std::vector<std::string>{"profile", "notify Account unlocked", "policy"}));
  // Nothing is left to offer here because deps_ has no sign-out use case. With one set, the menu
  // of a signed-in account ends in "Sign out".
  EXPECT_TRUE(account_->PrimaryMenu().empty());
  EXPECT_EQ(Labels(account_->FingerprintMenu()), std::vector<std::string>{"Fingerprint…"});
}

TEST_F(ShellAccountTest, ANewAccountIsOfferedOnlyWithoutOneAndOnlyWithARegistration) {
  struct Case {
    const char* name;
    bool registration;
    models::AccountInfo read;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"guest library", true, {}, {"Sign in", "Create an account…"}},
      {"no registration in this build", false, {}, {"Sign in"}},
      {"signed in", true, SignedInAccountInfo(7, "ann.lee", true), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every round, to null as well, since deps_ still holds the registration of the round
    // before.
    deps_.AccountRegister = c.registration ? std::make_shared<OfferedRegistration>() : nullptr;
    deps_.PasswordCheck = std::make_shared<usecases::PasswordStrengthCheckUseCase>(
        std::make_shared<const adapters::zxcvbn::PasswordGuessAdapter>());
    read_->Answer({c.read, Error()});
    Make();
    account_->ReadOnce();
    Settle();
    std::vector<ui::MenuItem> menu = account_->PrimaryMenu();
    EXPECT_EQ(Labels(menu), c.want);
    // The cases give two, one and no entries. Only the guest's menu has a second one, and that is
    // the entry which opens the wizard.
    if (menu.size() < 2) continue;
    menu[1].action();
    h_.Frames(2);
    ASSERT_NE(account_->RegisterWizard(), nullptr);
    EXPECT_EQ(account_->RegisterWizard()->CurrentStep(), features::register_account::RegisterAccount::Step::kHandle);
    // Nothing has been entered yet, and Escape on the first step closes the wizard at once.
    account_->RegisterWizard()->Escape();
    EXPECT_EQ(account_->RegisterWizard()->CurrentStep(), features::register_account::RegisterAccount::Step::kClosed);
  }
}

TEST_F(ShellAccountTest, ViewChangesReachTheShellOnTheUiThreadOnly) {
  Make();
  Settle();
  // Later counts are relative to this one, because building and settling may already have changed
  // the view.
  const int before = view_changes_;
  // The join makes sure the change is complete before the counter is read. By then the callback is
  // only posted, and it runs when the loop advances on the test's own thread.
  std::thread other([this] { (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", true), Error()); });
  other.join();
  EXPECT_EQ(view_changes_, before) << "not on the thread that changed the view";
  h_.Loop().Advance(1ms);
  EXPECT_EQ(view_changes_, before + 1);

  // The presenter still accepts changes after this. What ends is the report of them to the shell,
  // so the counter has to stay where it was.
  account_->Stop();
  (void)account_->Presenter().Set(models::AccountInfo{}, Error());
  h_.Loop().Advance(1ms);
  EXPECT_EQ(view_changes_, before + 1) << "stopped";
}

TEST_F(ShellAccountTest, TheChangePasswordRowOpensItsDialogOnlyWhileTheKeysAreOpen) {
  deps_.PasswordChange = std::make_shared<RecordingPasswordChange>();
  deps_.PasswordCheck = std::make_shared<usecases::PasswordStrengthCheckUseCase>(
      std::make_shared<const adapters::zxcvbn::PasswordGuessAdapter>());
  Make();
  Settle();
  (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", false), Error());
  // Index 1 is the password row, which the title check below confirms. The row stays listed while
  // the keys are locked and only loses its entry.
  EXPECT_FALSE(account_->SecurityActions()[1].Item.has_value()) << "locked here";

  (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", true), Error());
  const std::vector<widgets::account_panel::SecurityAction> rows = account_->SecurityActions();
  ASSERT_EQ(rows[1].Title, "Change password");
  ASSERT_TRUE(rows[1].Item.has_value());
  EXPECT_EQ(rows[1].Item->label, "Change password…");
  rows[1].Item->action();
  h_.Frames(2);
  ASSERT_NE(account_->ChangePasswordDialog().Dialog(), nullptr);
  EXPECT_TRUE(account_->ChangePasswordDialog().Dialog()->Visible());
  EXPECT_EQ(account_->ChangePasswordDialog().Dialog()->Title(), "Change password");

  // Its result goes to the profile and the notifications, as every dialog's.
  events_.clear();
  // Dismissing the dialog counts as a result too and is reported like a success. The account is
  // signed in, so the policy request follows the notification.
  account_->ChangePasswordDialog().Dialog()->Dismiss();
  EXPECT_EQ(events_, (std::vector<std::string>{"profile", "notify Action cancelled. Your account has not changed.",
                                               "policy"}));
}

TEST_F(ShellAccountTest, EveryForgotPathOpensRestoreAccessForItsHandleAndItsResultReadsLikeAnyChange) {
  auto recover = std::make_shared<RecordingPasswordRecover>();
  deps_.PasswordRecover = recover;
  deps_.RotateKeys = std::make_shared<OfferedRotation>();
  deps_.PasswordChange = std::make_shared<RecordingPasswordChange>();
  deps_.PasswordCheck = std::make_shared<usecases::PasswordStrengthCheckUseCase>(
      std::make_shared<const adapters::zxcvbn::PasswordGuessAdapter>());
  Make();
  Settle();
  features::recover_password::RecoverPassword* restore = account_->RecoverDialog();
  ASSERT_NE(restore, nullptr);
  // The ASSERT macros return without a value, so this lambda and the next must return void. A
  // failed one leaves only the lambda, and the test itself goes on.
  auto tap = [&](ui::Modal* modal, const std::string& text) {
    ASSERT_NE(modal, nullptr);
    for (const ui::ModalButton& b : modal->Buttons()) {
      if (b->text != text) continue;
      // The handler is called directly, so the button's place on the screen does not matter. The
      // frames after it let a dialog it opened appear, and the loop is left at once because the
      // handler may have closed the dialog whose buttons are being walked.
      b->on_tapped();
      h_.Frames(2);
      return;
    }
    ADD_FAILURE() << "no action " << text;
  };
  auto restore_shows = [&](const std::string& handle) {
    ASSERT_NE(restore->Dialog(), nullptr);
    EXPECT_TRUE(restore->Dialog()->Visible());
    EXPECT_EQ(restore->HandleEntry()->Text(), handle);
    // Closed after the check, so the next forgot path has to open the dialog by itself instead of
    // finding it still on screen.
    restore->Close();
  };

  // Signed out, the sign-in dialog's forgot takes the handle as typed.
  (void)account_->Presenter().Set(models::AccountInfo{}, Error());
  account_->SignInDialog()->Open();
  h_.Frames(2);
  // The leading @ and the capitals are expected back unchanged, which shows that the text is
  // handed over without being normalised.
  account_->SignInDialog()->HandleEntry()->SetText("@Bob.Stone");
  tap(account_->SignInDialog()->Dialog(), "Forgot the password?");
  restore_shows("@Bob.Stone");

  // Locked here, the unlock dialog's forgot is for the current account.
  (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", false), Error());
  account_->Unlock().Open();
  h_.Frames(2);
  tap(&account_->Unlock().Dialog(), "Forgot the password?");
  restore_shows("ann.lee");

  // The change-password dialog's forgot sits on its confirmation step.
  (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", true), Error());
  account_->ChangePasswordDialog().Open();
  h_.Frames(2);
  // The strength check given to this dialog is the real one, so the new password has to be strong
  // enough to get past Continue to the step with the forgot button.
  account_->ChangePasswordDialog().NewPasswordEntry()->SetText("Tulip-orbit-7-quartz-meadow-ferry");
  account_->ChangePasswordDialog().RepeatEntry()->SetText("Tulip-orbit-7-quartz-meadow-ferry");
  tap(account_->ChangePasswordDialog().Dialog(), "Continue");
  ASSERT_NE(account_->ChangePasswordDialog().ForgotButton(), nullptr);
  account_->ChangePasswordDialog().ForgotButton()->on_tapped();
  h_.Frames(2);
  // Checked without restore_shows, which would close the dialog: the recovery below is carried out
  // in the one now open.
  ASSERT_NE(restore->Dialog(), nullptr);
  EXPECT_EQ(restore->HandleEntry()->Text(), "ann.lee");

  // The recovery's result stays in the dialog until it is closed; then it
  // opens the profile and is notified. The view's account goes along only
  // for its own handle. Afterwards the account reads as signed in here.
  read_->Answer({SignedInAccountInfo(7, "ann.lee", true), Error()});
  events_.clear();
  // Fills in and submits the restore dialog that is open at the time. It serves both recoveries,
  // the one begun from the password change and the one begun from the key rotation, and leaves the
  // dialog showing its result.
  auto recover_with = [&] {
    restore->PhraseEntry()->SetText("any words the double takes");
    restore->NewPasswordEntry()->SetText("Tulip-orbit-7-quartz-meadow-ferry");
    restore->RepeatEntry()->SetText("Tulip-orbit-7-quartz-meadow-ferry");
    restore->RestoreButton()->on_tapped();
    Settle();
  };
  recover_with();
  EXPECT_EQ(recover->asked, (std::vector<std::string>{"7 ann.lee"}));
  ASSERT_NE(restore->Dialog(), nullptr);
  EXPECT_TRUE(restore->Dialog()->Visible()) << "the dialog closed with no result shown";
  EXPECT_EQ(restore->Dialog()->Title(), "Password set");
  EXPECT_TRUE(events_.empty());
  tap(restore->Dialog(), "Close");
  Settle();
  EXPECT_EQ(events_,
            (std::vector<std::string>{"profile", "notify New password set; the account is unlocked.", "policy"}));

  // The key rotation's forgot stops the rotation: the dialog says so
  // before and after the recovery.
  account_->RotateKeysDialog().Open();
  h_.Frames(2);
  tap(account_->RotateKeysDialog().Dialog(), "Continue");
  ASSERT_NE(account_->RotateKeysDialog().ForgotButton(), nullptr);
  account_->RotateKeysDialog().ForgotButton()->on_tapped();
  h_.Frames(2);
  // Two states count as closed here: no dialog at all, or one that is no longer visible.
  EXPECT_FALSE(account_->RotateKeysDialog().Dialog() != nullptr && account_->RotateKeysDialog().Dialog()->Visible())
      << "the rotation stays open under the recovery";
  ASSERT_NE(restore->Dialog(), nullptr);
  EXPECT_EQ(restore->HandleEntry()->Text(), "ann.lee");
  EXPECT_TRUE(restore->Note().starts_with("The master key change you started has stopped")) << restore->Note();
  // The three events of the first recovery are still in the list and would be compared again.
  events_.clear();
  recover_with();
  tap(restore->Dialog(), "Close");
  Settle();
  EXPECT_EQ(events_, (std::vector<std::string>{"profile",
                                               "notify New password set; the account is unlocked. The master key "
                                               "was not changed: start the change again under Security.",
                                               "policy"}));
}

TEST_F(ShellAccountTest, SignOutSitsLastInThePrimaryMenuAndEverywhereOnTheSecurityPage) {
  auto signer = std::make_shared<testing::ScriptedSignOut>();
  auto revoker = std::make_shared<testing::ScriptedSessionsRevoke>();
  deps_.SignOut = signer;
  deps_.SessionsRevoke = revoker;
  read_->Answer({SignedInAccountInfo(7, "ann.lee", false), Error()});
  Make();
  int locks = 0;
  // Set after Make, because each call builds a new object whose OnSignedOut is empty.
  account_->OnSignedOut = [&locks] { ++locks; };
  account_->ReadOnce();
  Settle();
  EXPECT_EQ(Labels(account_->PrimaryMenu()), (std::vector<std::string>{"Unlock the account…", "Sign out"}));
  std::vector<widgets::account_panel::SecurityAction> rows = account_->SecurityActions();
  ASSERT_EQ(rows.size(), 7u);
  ASSERT_TRUE(rows[4].Item.has_value());
  EXPECT_EQ(rows[4].Item->label, "Sign out on every computer…");

  // Offline: the service cannot end other sessions, so only this computer.
  (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", false), errors::New("connection refused"));
  EXPECT_FALSE(account_->SecurityActions()[4].Item.has_value());
  // Only the last entry is compared: the local sign-out must stay available and keep its place at
  // the end when the service cannot be reached.
  EXPECT_EQ(Labels(account_->PrimaryMenu()).back(), "Sign out");

  // The sign-out's result opens the profile, is told and locks the library.
  events_.clear();
  // The menu is a temporary that lives to the end of this statement, long enough for its last
  // action to run.
  account_->PrimaryMenu().back().action();
  h_.Frames(3);
  ui::Modal* confirm = account_->SignOutDialog().Dialog();
  ASSERT_NE(confirm, nullptr);
  // The last button of the dialog is the one that confirms.
  h_.Click(WiringButtonCentre(*confirm->Buttons().back()));
  Settle();
  EXPECT_EQ(signer->runs, 1);
  // No "policy" follows, since the account is already signed out when the result is announced.
  EXPECT_EQ(events_, (std::vector<std::string>{"profile", "notify Signed out"}));
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(Labels(account_->PrimaryMenu()), std::vector<std::string>{"Sign in"});
}

TEST_F(ShellAccountTest, TheSignatureEntryIsRelabelledAndItsResultIsOnlyNotified) {
  testing::TempDir dir;
  auto sqlite = adapters::NewSqliteAdapter(Context(), (dir.path() / "library.db").string(), log_.logger(),
                                           adapters::NewFsAdapter());
  ASSERT_NE(sqlite, nullptr);
  // The use case stores the signature in a real database, so its tables must exist before the
  // first access. An Error converts to true when there is one, so false means that the migrations
  // succeeded.
  ASSERT_FALSE(migrations::Run(*sqlite, *log_.logger()));
  auto state = std::make_shared<repositories::AppStateRepository>(sqlite, std::make_shared<testing::ManualClock>());
  deps_.SignatureSet = std::make_shared<usecases::AccountSignatureSetUseCase>(state);
  read_->Answer({SignedInAccountInfo(7, "ann.lee", true), Error()});
  Make();
  account_->ReadOnce();
  Settle();
  std::vector<ui::MenuItem> items = account_->SignatureMenu();
  ASSERT_EQ(Labels(items), std::vector<std::string>{"Edit signature"});
  events_.clear();
  items[0].action();
  h_.Frames(3);
  features::edit_signature::EditSignature& dialog = account_->SignatureDialog();
  ASSERT_TRUE(dialog.Dialog().Visible());
  ASSERT_TRUE(dialog.Text()->Focused());
  h_.Ui().Type("Anna K.");
  h_.Frames(2);
  // No Settle follows, so the result is expected as soon as the click has been handled. A save
  // moved to a background task would fail the next check.
  h_.Click(WiringButtonCentre(*dialog.Save()));
  EXPECT_EQ(events_, std::vector<std::string>{"notify Signature saved"}) << "the profile is not opened";
  // No held task has been run since the save, so the view took the new signature from the dialog's
  // result and not from another read.
  EXPECT_EQ(account_->Presenter().View().Account.Status.Signature, "Anna K.");
  // Closed before the directory goes out of scope, since deps_ outlives this body and keeps the
  // use case that was built on the database.
  EXPECT_FALSE(sqlite->Close());
}

TEST_F(ShellAccountTest, TheKeyChangeRowsFollowTheirDialogs) {
  // Both returns must deduce the same type, so the fallback spells out an empty optional of a menu
  // item where a bare nullopt would not compile.
  auto item_of = [](const std::vector<widgets::account_panel::SecurityAction>& rows, const std::string& title) {
    for (const auto& row : rows) {
      if (row.Title == title) return row.Item;
    }
    ADD_FAILURE() << "no row " << title;
    return std::optional<ui::MenuItem>();
  };
  struct Case {
    const char* name;
    bool use_cases;
    bool unlocked;
    bool rotate;
    bool start_over;
  };
  // Changing the master key needs the use case and open keys, while starting over needs only its
  // use case and stays on offer when the keys are locked. The last case has open keys and still no
  // entries, so the state of the keys alone is not enough.
  const Case cases[] = {
      {"keys open here", true, true, true, true},
      {"keys locked here", true, false, false, true},
      {"a build without them", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deps_.RotateKeys = c.use_cases ? std::make_shared<OfferedRotation>() : nullptr;
    deps_.StartOver = c.use_cases ? std::make_shared<OfferedStartOver>() : nullptr;
    deps_.PasswordCheck = std::make_shared<usecases::PasswordStrengthCheckUseCase>(
        std::make_shared<const adapters::zxcvbn::PasswordGuessAdapter>());
    Make();
    (void)account_->Presenter().Set(SignedInAccountInfo(7, "ann.lee", c.unlocked), Error());
    const std::vector<widgets::account_panel::SecurityAction> rows = account_->SecurityActions();
    EXPECT_EQ(item_of(rows, "Change master key").has_value(), c.rotate);
    EXPECT_EQ(item_of(rows, "Start over with new keys").has_value(), c.start_over);
  }
}

TEST_F(ShellAccountTest, ARotationSeenElsewhereOpensTheMismatchDialogOnceAndItsSignOutAsksToSignOut) {
  deps_.RotateKeys = std::make_shared<OfferedRotation>();
  deps_.SignOut = std::make_shared<testing::ScriptedSignOut>();
  Make();
  models::AccountInfo info = SignedInAccountInfo(7, "ann.lee", false);
  info.Status.EpochMismatch = true;
  info.Status.MismatchEpoch = 4;
  read_->Answer({info, Error()});
  // Read and not ReadOnce, because the test reads a second time and ReadOnce would then do
  // nothing. The dialog opens as a result of the read, without a menu entry being chosen.
  account_->Read();
  Settle();
  h_.Frames(2);

  features::rotate_keys::RotateKeys& rotate = account_->RotateKeysDialog();
  ASSERT_EQ(rotate.CurrentStep(), features::rotate_keys::RotateKeys::Step::kMismatch);
  // Kept to compare the object itself after the second read, which reports the same mismatch. A
  // new dialog in the same step would otherwise look no different.
  ui::Modal* shown = rotate.Dialog();
  account_->Read();
  Settle();
  EXPECT_EQ(rotate.Dialog(), shown) << "a dialog on screen is not replaced";

  for (const ui::ModalButton& b : shown->Buttons()) {
    if (b->text == "Sign out") b->on_tapped();
  }
  h_.Frames(2);
  EXPECT_EQ(rotate.CurrentStep(), features::rotate_keys::RotateKeys::Step::kClosed);
  ASSERT_NE(account_->SignOutDialog().Dialog(), nullptr);
  EXPECT_TRUE(account_->SignOutDialog().Dialog()->Visible()) << "the sign-out asks first";
}

}  // namespace
}  // namespace hollvane::app
