// The sign-in dialog drawn headless over the real sign-in use case, which
// talks to the fake account service over 127.0.0.1 and commits into a
// migrated database and the test session's keyring. The sign-in runs on
// real background threads; its results wait in the UI loop until the test
// lets the loop run.
#include "services/desktop/features/sign_in/sign_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/data/consts/errors.h"
#include "services/desktop/shared/lib/background.h"
#include "testing/account_fake_keyring.h"
#include "testing/account_sign_in_rig.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::sign_in {
namespace {

using namespace std::chrono_literals;
using Face = SignIn::Face;

// Requests to this path are counted to tell how many runs reached the service, and stalling it
// holds a run in its authenticating stage.
constexpr char kSignInLoginStart[] = "/auth/v2/login/start";
constexpr char kSignInKeysPath[] = "/auth/v2/account/keys";

// Each test starts with "ann.lee" registered and a dialog built over the rig's sign-in chain. The
// dialog's callbacks only record into results_, profiles_ and closings_, so a test reads from them
// what the shell would have been told and how often.
class SignInDialog : public testing::AccountSignInRig {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    AccountSignInRig::SetUp();
    // A skip or fatal failure in the rig's SetUp returns here like a normal call, so it has to be
    // checked before chain_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    account_ = std::make_shared<entities::account::AccountPresenter>(nullptr);
    Build(chain_.sign_in);
    Register("ann.lee");
    // Taken before any sign-in, so that a failed or cancelled run can be shown to have left the
    // whole view as it was.
    before_ = account_->View();
  }
  // Makes a new dialog in place of the one in dialog_, on the same account presenter. A test calls
  // it again to sign in through another chain; the recorders are not reset.
  void Build(std::shared_ptr<usecases::IAccountSignInUseCase> signer) {
    SignInHost host;
    host.Window = &h_.Canvas();
    // The dialog's work goes through tasks_, which lets Settle wait for its end and lets a test
    // ask whether a run is still busy.
    host.Start = [this](std::function<void()> task) { tasks_.Start(std::move(task)); };
    dialog_ = NewSignIn(host, std::move(signer), account_, log_.logger());
    dialog_->OnResult = [this](const std::string& text) { results_.push_back(text); };
    dialog_->OnProfile = [this] { ++profiles_; };
    dialog_->OnClosed = [this] { ++closings_; };
  }
  // Stalled answers are released first, so that a run held by the service can end before the tasks
  // are closed. The dialog goes before the rig whose sign-in chain it uses. This also runs when
  // SetUp stopped early and dialog_ is still null.
  void TearDown() override {
    service_.ReleaseStalls();
    tasks_.Close();
    dialog_.reset();
    AccountSignInRig::TearDown();
  }

  // Lets the background work end, then runs its posted results and draws.
  void Settle() {
    // The order matters: a run posts its result from its own thread, so running the loop before
    // the work has ended could leave that result waiting.
    tasks_.Wait();
    h_.Loop().Advance(0ms);
    h_.Frames(2);
  }
  void OpenAndType(const std::string& handle, const std::string& password) {
    dialog_->Open();
    h_.Frames(2);
    dialog_->HandleEntry()->SetText(handle);
    dialog_->PasswordEntry()->SetText(password);
  }
  std::vector<std::string> Actions() const {
    std::vector<std::string> texts;
    for (const ui::ModalButton& b : dialog_->Dialog()->Buttons()) texts.push_back(b->text);
    return texts;
  }
  // A missing action is recorded as a failure, and a blank button is returned in place of null.
  // Tap then finds no callback and does nothing, so the test goes on to its other checks.
  ui::ModalButton Action(const std::string& text) const {
    for (const ui::ModalButton& b : dialog_->Dialog()->Buttons()) {
      if (b->text == text) return b;
    }
    ADD_FAILURE() << "no action " << text;
    return std::make_shared<ui::ButtonModel>();
  }
  void Tap(const std::string& text) {
    // The copy keeps the button alive while its callback runs, since that callback may replace the
    // dialog's buttons.
    const ui::ModalButton button = Action(text);
    if (button->on_tapped) button->on_tapped();
  }
  // Runs the UI loop until the progress view shows `stage`.
  bool ShowsStage(models::AccountSignInStage stage) {
    // Stages come from a real thread through the UI loop, so each pass runs the loop and then
    // gives the thread 2 ms: at least 1000 x 2 ms = 2 s before giving up. A stage that is not held
    // by a stall or a linger could pass between two looks.
    for (int i = 0; i < 1000; ++i) {
      h_.Loop().Advance(0ms);
      if (dialog_->CurrentFace() == Face::kProgress && dialog_->Stage() == stage) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Asks a repository made for this question, not the one the sign-in wrote through.
  bool SessionStored() { return NewKeyringRepository()->Session().has_value(); }

  // Declared first and so destroyed last: the dialog is given a pointer to this harness's canvas.
  testing::KitHarness h_{ImVec2(1000, 700)};
  lib::BackgroundTasks tasks_;
  std::shared_ptr<entities::account::AccountPresenter> account_;
  std::shared_ptr<SignIn> dialog_;
  std::vector<std::string> results_;
  int profiles_ = 0;
  int closings_ = 0;
  entities::account::AccountView before_;
};

// The handle is typed as "@Ann.Lee" but the account is registered as "ann.lee"; the result text
// and the view must both show the registered form.
TEST_F(SignInDialog, ASignInShowsItsProgressThenClosesOntoTheProfile) {
  OpenAndType("@Ann.Lee", testing::kSignInRigPassword);
  EXPECT_EQ(dialog_->Dialog()->Title(), "Sign in");
  EXPECT_TRUE(dialog_->Dialog()->HasCloseControl());
  Tap("Sign in");

  // The UI loop has not run since the tap, so this face and stage were set by the tap itself and
  // not by anything the run posted.
  EXPECT_EQ(dialog_->CurrentFace(), Face::kProgress);
  EXPECT_EQ(dialog_->Stage(), models::AccountSignInAuthenticating);
  EXPECT_EQ(dialog_->Dialog()->Title(), "Signing in…");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel sign-in"}));
  EXPECT_TRUE(dialog_->Spinning());
  EXPECT_TRUE(dialog_->PasswordEntry()->Text().empty()) << "the entry is emptied at submit";
  h_.Frames(2);

  Settle();
  EXPECT_EQ(dialog_->CurrentFace(), Face::kClosed);
  EXPECT_EQ(results_, (std::vector<std::string>{"Signed in: @ann.lee"}));
  EXPECT_EQ(profiles_, 1);
  EXPECT_EQ(closings_, 1);
  const entities::account::AccountView view = account_->View();
  EXPECT_TRUE(view.Account.Status.SignedIn);
  EXPECT_EQ(view.Handle(), "ann.lee");
  EXPECT_TRUE(SessionStored());
  EXPECT_TRUE(dialog_->MenuItems().empty()) << "nothing to offer once signed in";
}

// The one test here that fills the entries with key input and submits with Return; the others set
// the texts and call the buttons' callbacks.
TEST_F(SignInDialog, TypingBothEntriesAndReturnInThePasswordSignsIn) {
  dialog_->Open();
  h_.Frames(2);
  ASSERT_TRUE(dialog_->HandleEntry()->Focused()) << "the handle takes the keyboard first";
  h_.Ui().Type("ann.lee");
  h_.Frame();
  dialog_->PasswordEntry()->RequestFocus();
  h_.Frames(2);
  h_.Ui().Type(testing::kSignInRigPassword);
  h_.Frame();
  // Checked after both texts are typed: none of the password's characters may have landed in the
  // handle entry.
  EXPECT_EQ(dialog_->HandleEntry()->Text(), "ann.lee");
  h_.Tap(testing::HeadlessUi::kEnterKey);
  EXPECT_TRUE(dialog_->Running());
  Settle();
  EXPECT_EQ(results_, (std::vector<std::string>{"Signed in: @ann.lee"}));
}

// An empty entry keeps the form open without a problem line and without a request. A second submit
// during a run is ignored, which the count of login requests proves.
TEST_F(SignInDialog, EmptyEntriesAndASecondSubmitStartNothing) {
  struct Case {
    const char* name;
    std::string handle;
    std::string password;
  };
  const Case cases[] = {{"no handle", "", testing::kSignInRigPassword}, {"no password", "ann.lee", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenAndType(c.handle, c.password);
    Tap("Sign in");
    EXPECT_EQ(dialog_->CurrentFace(), Face::kForm);
    EXPECT_FALSE(dialog_->Running());
    EXPECT_FALSE(dialog_->Problem()->visible);
    dialog_->Cancel();
  }
  EXPECT_TRUE(service_.RequestsTo(kSignInLoginStart).empty());
  EXPECT_TRUE(results_.empty());

  // The stall keeps the first run in flight while the further submits arrive; without it the run
  // might be over before they are made.
  service_.Inject("POST", kSignInLoginStart, {testing::FakeFault::kStallBeforeHeader});
  OpenAndType("ann.lee", testing::kSignInRigPassword);
  // Held on to from the form, because the progress view has other buttons and Action would no
  // longer find this one.
  const ui::ModalButton confirm = Action("Sign in");
  confirm->on_tapped();
  ASSERT_TRUE(dialog_->Running());
  // The form's button pressed again, and Submit straight: both while running.
  confirm->on_tapped();
  dialog_->Submit();
  ASSERT_TRUE(WaitForRequestTo(kSignInLoginStart));
  service_.ReleaseStalls();
  Settle();
  EXPECT_EQ(service_.RequestsTo(kSignInLoginStart).size(), 1u);
  EXPECT_EQ(results_, (std::vector<std::string>{"Signed in: @ann.lee"}));
}

// A refused login is the failure the user can correct in place: the form comes back with the
// handle kept, the password emptied and focused, and neither the view nor the keyring changed.
TEST_F(SignInDialog, AWrongPasswordEndsInTheFormWithTheHandleKeptAndTheViewUntouched) {
  OpenAndType("ann.lee", "wrong horse");
  Tap("Sign in");
  Settle();
  ASSERT_EQ(dialog_->CurrentFace(), Face::kForm);
  EXPECT_EQ(dialog_->Dialog()->Title(), "Sign in");
  EXPECT_TRUE(dialog_->Problem()->visible);
  EXPECT_EQ(dialog_->Problem()->text, "The account name or password is incorrect.");
  EXPECT_EQ(results_, (std::vector<std::string>{"The account name or password is incorrect."}));
  EXPECT_EQ(dialog_->HandleEntry()->Text(), "ann.lee");
  EXPECT_TRUE(dialog_->PasswordEntry()->Text().empty());
  EXPECT_TRUE(dialog_->PasswordEntry()->Focused());
  EXPECT_FALSE(dialog_->Spinning());
  EXPECT_EQ(account_->View(), before_);
  EXPECT_EQ(profiles_, 0);
  EXPECT_FALSE(SessionStored());

  // The rebuilt form signs in with the password typed again.
  dialog_->PasswordEntry()->SetText(testing::kSignInRigPassword);
  Tap("Sign in");
  Settle();
  EXPECT_EQ(dialog_->CurrentFace(), Face::kClosed);
  // Only the last entry is compared, as results_ still holds the refusal from the first attempt.
  EXPECT_EQ(results_.back(), "Signed in: @ann.lee");
}

TEST_F(SignInDialog, DismissingDuringTheKeyReadCancelsTheSignIn) {
  service_.Inject("GET", kSignInKeysPath, {testing::FakeFault::kStallBeforeHeader});
  OpenAndType("ann.lee", testing::kSignInRigPassword);
  Tap("Sign in");
  // Two waits for two sides: the request has reached the service, which now holds its answer, and
  // then the matching stage has come through the UI loop.
  ASSERT_TRUE(WaitForRequestTo(kSignInKeysPath));
  ASSERT_TRUE(ShowsStage(models::AccountSignInReadingKeys));

  dialog_->Escape();
  // The dialog closes and tells its result at once, while the run is still stalled in the
  // background.
  EXPECT_EQ(dialog_->CurrentFace(), Face::kClosed);
  EXPECT_EQ(results_, (std::vector<std::string>{"Sign-in cancelled"}));
  EXPECT_EQ(closings_, 1);
  EXPECT_EQ(profiles_, 0);

  // The run's own end arrives late and is dropped.
  service_.ReleaseStalls();
  Settle();
  EXPECT_EQ(results_.size(), 1u);
  EXPECT_EQ(account_->View(), before_);
  EXPECT_FALSE(SessionStored());
}

TEST_F(SignInDialog, DismissingAfterTheCommitButBeforeTheResultCountsAsDone) {
  OpenAndType("ann.lee", testing::kSignInRigPassword);
  Tap("Sign in");
  tasks_.Wait();  // committed; the result waits for the UI loop
  // The result is still queued, yet the commit has already happened, so the dismissal must report
  // the sign-in and open the profile. "Sign-in cancelled" would be untrue here.
  dialog_->Escape();
  EXPECT_EQ(dialog_->CurrentFace(), Face::kClosed);
  EXPECT_EQ(results_, (std::vector<std::string>{"Signed in: @ann.lee"}));
  EXPECT_EQ(profiles_, 1);
  EXPECT_TRUE(account_->View().Account.Status.SignedIn);

  h_.Loop().Advance(0ms);
  EXPECT_EQ(results_.size(), 1u) << "the posted result finds no dialog";
  EXPECT_EQ(profiles_, 1);
}

// Two ways to reach the same time-out text: the run gives up by itself at the deadline, or it is
// still busy then and the dialog stops waiting for it.
TEST_F(SignInDialog, ASignInStillRunningAtItsDeadlineEndsInTheForm) {
  struct Case {
    const char* name;
    std::function<void()> hold;
    models::AccountSignInStage held_at;
    // Whether the run is still busy when the deadline passes: the dialog's
    // time-out then ends the wait, not the run's own end.
    bool still_running;
  };
  // With a time-out of 1.5 s, the stalled login has ended by the check at 1.7 s, so no task runs.
  // The key check lingers for 3 s and is still busy, so one task does.
  const Case cases[] = {
      {"the service holds the login", [&] {
         service_.Inject("POST", kSignInLoginStart, {testing::FakeFault::kStallBeforeHeader});
       },
       models::AccountSignInAuthenticating, false},
      {"the key check outlasts the deadline", [&] { argon2_.set_linger(3s); }, models::AccountSignInCheckingKeys,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results_.clear();
    dialog_->Timeout = 1500ms;
    c.hold();
    // Taken before the dialog opens, so the run's own deadline falls slightly later than 1500 ms
    // from here. The 200 ms up to 1700 ms leave room for that.
    const auto submitted = std::chrono::steady_clock::now();
    OpenAndType("ann.lee", testing::kSignInRigPassword);
    Tap("Sign in");
    ASSERT_TRUE(ShowsStage(c.held_at));
    std::this_thread::sleep_until(submitted + 1700ms);
    // Moves the UI loop 2 s on, past the dialog's 1.5 s time-out, and runs what was posted. Real
    // time stays near 1.7 s, inside the 3 s linger.
    h_.Wait(2s);

    ASSERT_EQ(dialog_->CurrentFace(), Face::kForm);
    EXPECT_EQ(tasks_.Running(), c.still_running ? 1 : 0);
    EXPECT_EQ(dialog_->Problem()->text, "The sign-in took too long. Please try again.");
    EXPECT_EQ(results_, (std::vector<std::string>{"The sign-in took too long. Please try again."}));
    EXPECT_EQ(dialog_->HandleEntry()->Text(), "ann.lee");

    service_.ReleaseStalls();
    Settle();
    EXPECT_EQ(results_.size(), 1u) << "the run's late end is dropped";
    EXPECT_EQ(account_->View(), before_);
    EXPECT_FALSE(SessionStored());
    // Closes the form so that the next case opens a new one.
    dialog_->Cancel();
  }
}

// Once the login is accepted, a failed key read no longer leads back to the form: the dialog
// closes onto the profile with a text for that failure, and the view counts as signed in.
TEST_F(SignInDialog, AKeyReadFailingAfterTheLoginClosesOntoTheProfileWithItsText) {
  struct Case {
    const char* name;
    testing::FakeFaultSpec fault;
    const char* want;
  };
  const Case cases[] = {
      {"answer lost", {testing::FakeFault::kDropAfterCommit},
       "Sign-in confirmed. The account is not available yet. Check again to continue."},
      {"another account meanwhile", {testing::FakeFault::kStatus, 409, "account-changed", "", 3},
       "You are now signed in to another account. Nothing was changed."},
      {"account being deleted", {testing::FakeFault::kStatus, 409, "account-deleting", "", 3},
       "This account is being deleted"},
  };
  for (const Case& c : cases) {
    // Only the recorders are reset. The view is still signed in from the case before, and the
    // dialog opens and runs again all the same.
    SCOPED_TRACE(c.name);
    results_.clear();
    profiles_ = 0;
    service_.Inject("GET", kSignInKeysPath, c.fault);
    OpenAndType("ann.lee", testing::kSignInRigPassword);
    Tap("Sign in");
    Settle();
    EXPECT_EQ(dialog_->CurrentFace(), Face::kClosed);
    EXPECT_EQ(profiles_, 1);
    EXPECT_EQ(results_, (std::vector<std::string>{c.want}));
    EXPECT_TRUE(account_->View().Account.Status.SignedIn);
  }
}

// The keyring refuses every write, yet the sign-in succeeds: the view is signed in but not kept,
// and the text says how long the session lasts.
TEST_F(SignInDialog, ASessionTheKeyringCannotKeepClosesWithTheMemoryText) {
  auto keyring = std::make_shared<testing::FakeKeyring>();
  keyring->FailSet(true);
  const testing::SignInChain chain =
      Chain(library_, gate_, std::make_shared<repositories::AccountKeyringRepository>(keyring), state_);
  // Replaces the dialog from SetUp, whose chain writes to the test session's keyring.
  Build(chain.sign_in);
  OpenAndType("ann.lee", testing::kSignInRigPassword);
  Tap("Sign in");
  Settle();
  EXPECT_EQ(dialog_->CurrentFace(), Face::kClosed);
  EXPECT_EQ(profiles_, 1);
  EXPECT_EQ(results_, (std::vector<std::string>{"Signed in: @ann.lee. The session lasts until Hollvane closes."}));
  const entities::account::AccountView view = account_->View();
  EXPECT_TRUE(view.Account.Status.SignedIn);
  EXPECT_FALSE(view.Account.Status.Kept);
}

TEST_F(SignInDialog, TheForgotActionIsOfferedOnlyWithItsCallback) {
  EXPECT_TRUE(dialog_->Available());
  OpenAndType("@Ann.Lee", "typed");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Sign in"}));
  Tap("Cancel");
  EXPECT_EQ(dialog_->CurrentFace(), Face::kClosed);
  EXPECT_TRUE(results_.empty()) << "nothing ran, nothing to announce";

  std::vector<std::string> forgot;
  // Set while the dialog is closed; the next opening shows the extra action between the other two.
  dialog_->OnForgot = [&](const std::string& handle) { forgot.push_back(handle); };
  OpenAndType("@Ann.Lee", "typed");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Forgot the password?", "Sign in"}));
  EXPECT_EQ(Action("Forgot the password?")->importance, ui::Importance::Low);
  EXPECT_EQ(Action("Sign in")->importance, ui::Importance::High);
  Tap("Forgot the password?");
  EXPECT_EQ(dialog_->CurrentFace(), Face::kClosed);
  // The callback gets the handle exactly as typed, with its "@" and capitals, unlike the result
  // text of a sign-in.
  EXPECT_EQ(forgot, (std::vector<std::string>{"@Ann.Lee"}));
  // Both ways out count as a closing: Cancel in the first round and the forgot action in the
  // second.
  EXPECT_EQ(closings_, 2);
}

TEST_F(SignInDialog, TheMenuOffersSignInUntilSignedInAndOpeningTwiceKeepsTheDialog) {
  std::vector<ui::MenuItem> items = dialog_->MenuItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Sign in");
  items[0].action();
  ASSERT_EQ(dialog_->CurrentFace(), Face::kForm);
  // Remembered with the layer count and the typed handle, to show that the second opening neither
  // rebuilds the dialog, stacks another one, nor clears the form.
  ui::Modal* shown = dialog_->Dialog();
  const size_t layers = h_.Canvas().Size();
  dialog_->HandleEntry()->SetText("ann.lee");
  items[0].action();
  EXPECT_EQ(dialog_->Dialog(), shown);
  EXPECT_EQ(dialog_->HandleEntry()->Text(), "ann.lee");
  EXPECT_EQ(h_.Canvas().Size(), layers);
  dialog_->Cancel();

  models::AccountInfo signed_in;
  signed_in.ID = 4;
  signed_in.Handle = "ann.lee";
  signed_in.Status.SignedIn = true;
  struct Case {
    const char* name;
    models::AccountInfo info;
    Error err;
    size_t want;
  };
  models::AccountInfo pending = signed_in;
  pending.Status.Pending = true;
  // Signing in is offered again to a signed-in account in two cases: when a request is still
  // stored, or when its session is no longer valid.
  const Case cases[] = {
      {"signed in", signed_in, Error(), 0},
      {"signed in with a request stored", pending, Error(), 1},
      {"session expired", signed_in, consts::ErrSessionInvalid, 1},
      {"signed out", models::AccountInfo{}, Error(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account_->Set(c.info, c.err);
    EXPECT_EQ(dialog_->MenuItems().size(), c.want);
  }
}

}  // namespace
}  // namespace hollvane::features::sign_in
