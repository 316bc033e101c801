// The key rotation wizard and the key-epoch mismatch dialog drawn headless
// over the real rotation and sign-in, which talk to the fake account service
// over 127.0.0.1 and commit into a migrated database and the test session's
// keyring. The account view is read by the real account read. Background
// work is held until the test runs it; results wait in the UI loop.
#include "services/desktop/features/rotate_keys/rotate_keys.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/usecases/account/account_read_use_case.h"
#include "testing/account_dialog_screen.h"
#include "testing/account_key_change_rig.h"
#include "testing/account_screen_doubles.h"

namespace hollvane::features::rotate_keys {
namespace {

using namespace std::chrono_literals;
using Step = RotateKeys::Step;

// The fixture registers its account under this handle, so the service lookups, the mismatch dialog
// and the handle expected from "Forgot password" all have to agree with it.
constexpr char kRotateHandle[] = "ann.lee";
constexpr char kRotateCommitPath[] = "/auth/v2/credentials/rotate-keys";
// Both the password check of step 2 and a commit whose earlier proof has run out send a request
// here. Counting requests to this path therefore tells how often the password was proved, and a
// fault injected here hits whichever of the two comes next.
constexpr char kRotateProvePath[] = "/auth/v2/actions/prepare";
constexpr char kRotateWordsWrong[] = "These are not the words shown. Check your note.";

// Signs in one protected account and opens the wizard over the real rotation. A tap that starts
// background work leaves it held, so a test can look at the dialog in between; RunHeldWork then
// runs it and the dialog moves on.
class RotateKeysWizard : public testing::AccountDialogScreen<testing::AccountKeyChangeRig, RotateKeys> {
 protected:
  void SetUp() override {
    AccountKeyChangeRig::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the members it prepares are used.
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = ProtectedAccount(kRotateHandle);
    // Signed in here on purpose, to an account this computer already
    // trusted, so the read keeps the session and the held key.
    ASSERT_TRUE(client_->Intent(Context(), true).ok());
    // The stored id must be the one of the account just signed in, or the account read would not
    // treat it as already trusted here. Set gives back an error value, which tests false on
    // success.
    ASSERT_FALSE(state_->Set(Context(), "account_current", std::to_string(ann_.Keys.AccountID)));
    rotation_ = std::make_shared<usecases::AccountRotateKeysUseCase>(usecases::AccountRotateKeysUseCase::Deps{
        gate_, client_, chain_.snapshot, prove_, pending_, master_, crypto_.kek, crypto_.hpke, keyring_, chain_.accept,
        recovery_, crypto_.bip39, random_, ids_, clock_, auth_, backup_lock_, rekey_});
    // The view has to be read before the wizard is used, since the menu entry depends on it. The
    // presenter gets the same object, so the tests see through account_ what the wizard read again
    // after a commit.
    account_ = ReadAccountView();
    ASSERT_TRUE(account_->Reload(Context()).Changeable());
    // The attempt check may be null because RotateKeys only holds it and does not use it.
    Keep(NewRotateKeys(std::make_shared<RotatePresenter>(rotation_, chain_.sign_in, account_), nullptr, &h_.Canvas(),
                       log_.logger()));
    dialog_->OnForgot = [this](const std::string& handle) { forgot_.push_back(handle); };
    dialog_->OnSignOut = [this] { ++sign_outs_; };
  }

  // This hides the base method of the same name, so the call inside must be qualified: unqualified
  // lookup would stop at this version, which takes no argument.
  void OpenFromMenu() { AccountDialogScreen::OpenFromMenu("Change master key…"); }
  // No frame between typing and tapping: a drawn entry that has the keyboard
  // would take back the text its editor holds. The service checks the
  // password before the step is left.
  void ConfirmPassword(const std::string& password) {
    // A failed ASSERT in a helper leaves only the helper, not the test. That is why callers assert
    // the step again after calling it.
    ASSERT_EQ(dialog_->CurrentStep(), Step::kPassword);
    dialog_->PasswordEntry()->SetText(password);
    Tap("Confirm password");
    // Runs the check the tap left held. Afterwards the dialog is on the words for a right
    // password, or still on the password step with a problem shown.
    RunHeldWork();
  }
  // From step 1 to step 4 with `password`.
  void ToAnswers(const std::string& password) {
    Tap("Continue");
    ConfirmPassword(password);
    Tap("I wrote down all 24 words");
    ASSERT_EQ(dialog_->CurrentStep(), Step::kAnswers);
  }
  // The epoch the service itself stores, independent of what this computer believes: 1 after
  // SetUp, 2 once a rotation has been committed.
  uint32_t ServiceEpoch() { return service_.Account(kRotateHandle)->KeyEpoch; }

  testing::AccountKeyHierarchy ann_;
  std::shared_ptr<usecases::AccountRotateKeysUseCase> rotation_;
  std::vector<std::string> forgot_;
  int sign_outs_ = 0;
};

TEST_F(RotateKeysWizard, TheEntryIsOfferedOnlyWhileThisComputerHoldsTheCurrentKeys) {
  // Each row has a name, an edit applied to the signed-in account info passed below, the error
  // that goes with the read, and whether the menu entry is expected.
  const testing::MenuOfferCase cases[] = {
      {"signed in and unlocked", [](models::AccountInfo&) {}, Error(), true},
      {"locked on this computer", [](models::AccountInfo& i) { i.Status.Unlocked = false; }, Error(), false},
      {"a request pending", [](models::AccountInfo& i) { i.Status.Pending = true; }, Error(), false},
      {"keys rotated elsewhere",
       [](models::AccountInfo& i) {
         i.Status.Unlocked = false;
         i.Status.EpochMismatch = true;
         i.Status.MismatchEpoch = 2;
       },
       Error(), false},
      {"signed out", [](models::AccountInfo& i) { i = models::AccountInfo{}; }, Error(), false},
      {"session expired", [](models::AccountInfo&) {}, consts::ErrSignInRequired, false},
  };
  ExpectMenuOffers(testing::SignedInAccountInfo(ann_.Keys.AccountID, kRotateHandle, true), cases);
}

TEST_F(RotateKeysWizard, TheWordsShownAreCommittedAndTheMessageNamesTheNextEpoch) {
  OpenFromMenu();
  EXPECT_EQ(dialog_->Dialog()->Title(), "Change master key");
  EXPECT_FALSE(dialog_->Dialog()->HasCloseControl());
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Continue"}));
  Tap("Continue");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Back", "Confirm password"}));
  EXPECT_TRUE(Button("Confirm password")->disabled) << "nothing typed yet";
  // Typed and tapped by hand instead of through ConfirmPassword, which would run the held check at
  // once and hide the state in between.
  dialog_->PasswordEntry()->SetText(testing::kSignInRigPassword);
  Tap("Confirm password");
  EXPECT_TRUE(dialog_->Checking());
  EXPECT_EQ(dialog_->CurrentStep(), Step::kPassword) << "no word is shown before the password is taken";
  EXPECT_TRUE(Button("Confirm password")->disabled);
  EXPECT_TRUE(Button("Back")->disabled);
  RunHeldWork();
  ASSERT_EQ(dialog_->CurrentStep(), Step::kWords);
  // One proof so far. The same count after the commit shows that the commit reused this proof
  // instead of asking for another.
  EXPECT_EQ(service_.RequestsTo(kRotateProvePath).size(), 1u);
  const std::vector<std::string> words = dialog_->Words();
  ASSERT_EQ(words.size(), 24u);
  Tap("I wrote down all 24 words");
  EXPECT_TRUE(Button("Change keys")->disabled) << "no answer typed yet";
  TypeAnswers(AskedWords());
  Tap("Change keys");

  ASSERT_EQ(dialog_->CurrentStep(), Step::kCommit);
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Waiting for Hollvane…"}));
  EXPECT_TRUE(Button("Waiting for Hollvane…")->disabled);
  // The commit is still held at this point, so Escape arrives while it is under way. The two
  // frames give the dialog the chance to act on the key before the step is checked.
  h_.Escape();
  h_.Frames(2);
  EXPECT_EQ(dialog_->CurrentStep(), Step::kCommit) << "the commit cannot be left";

  RunHeldWork();
  EXPECT_EQ(dialog_->CurrentStep(), Step::kClosed);
  EXPECT_EQ(results_, (std::vector<std::string>{"Master key changed. Use the new recovery words from now on."}));
  EXPECT_EQ(service_.RequestsTo(kRotateProvePath).size(), 1u) << "the commit presented step 2's proof";
  // The rotation moves the epoch from 1 to 2 in three places that must agree: the service, this
  // computer's library and the account view.
  EXPECT_EQ(ServiceEpoch(), 2u);
  EXPECT_EQ(Library().Keys.KeyEpoch, 2u) << "this computer's protection follows";
  EXPECT_EQ(account_->View().Account.KeyVersion.Epoch, 2u) << "the view was read again";
  EXPECT_TRUE(account_->View().Changeable());
  EXPECT_FALSE(StoredRecord().has_value());
}

// Each step, on its first show, is laid out whole without any input: the
// dialog is sized to the step's content within the frames it asks for, so
// no button is cut by its bottom edge.
TEST_F(RotateKeysWizard, EveryStepShowsItsButtonsWholeOnItsFirstShow) {
  OpenFromMenu();
  auto settled_window = [&]() -> const ImGuiWindow* {
    // Draws until no further animation frame is asked for, at most ten times, so a dialog that
    // never settles fails the checks below instead of hanging the test.
    for (int i = 0; i < 10; ++i) {
      h_.Frame();
      if (!ui::TakeAnimationRequest()) break;
    }
    const std::optional<ui::OverlayId> id = dialog_->Dialog()->Overlay();
    // The name must match the one the overlay stack gives its ImGui window; otherwise the lookup
    // returns null and expect_whole fails on it.
    return id ? ImGui::FindWindowByName(("##overlay-" + std::to_string(*id)).c_str()) : nullptr;
  };
  auto expect_whole = [&](const char* step) {
    SCOPED_TRACE(step);
    const ImGuiWindow* w = settled_window();
    ASSERT_NE(w, nullptr);
    for (const ui::ModalButton& b : dialog_->Dialog()->Buttons()) {
      // The button positions come from the last drawn frame, so the window must have settled
      // first. With a window at y 100 and 400 high, a button ending at 500 passes and one ending
      // at 501 is reported as cut.
      EXPECT_GE(b->drawn_min.y, w->Pos.y) << b->text;
      EXPECT_LE(b->drawn_max.y, w->Pos.y + w->Size.y) << b->text << " is cut by the dialog's bottom edge";
    }
  };
  expect_whole("introduction");
  Tap("Continue");
  expect_whole("password");
  ConfirmPassword(testing::kSignInRigPassword);
  ASSERT_EQ(dialog_->CurrentStep(), Step::kWords);
  expect_whole("the new words");
  Tap("I wrote down all 24 words");
  expect_whole("the words asked back");
}

TEST_F(RotateKeysWizard, AnswersNotTypedByteForByteStayOnTheVerificationWithoutARequest) {
  OpenFromMenu();
  ToAnswers(testing::kSignInRigPassword);
  const std::vector<std::string> right = AskedWords();
  auto upper = [](std::string s) {
    // The character is taken as unsigned char because std::toupper is undefined for negative
    // values other than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::string> answers;
  };
  // Each case spoils a different one of the three answers and leaves the other two right, so a
  // comparison that skipped any position would let one case through. As an example of the last,
  // "abandon" would be typed as "abando".
  const Case cases[] = {
      {"a trailing space", {right[0] + " ", right[1], right[2]}},
      {"capitals", {right[0], upper(right[1]), right[2]}},
      {"a prefix", {right[0], right[1], right[2].substr(0, right[2].size() - 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeAnswers(c.answers);
    Tap("Change keys");
    EXPECT_EQ(dialog_->CurrentStep(), Step::kAnswers);
    EXPECT_EQ(ProblemText(), kRotateWordsWrong);
    // Without this, the empty request list below could merely mean that a commit was queued and
    // not yet run.
    EXPECT_EQ(tasks_.Held(), 0u) << "nothing started";
  }
  EXPECT_TRUE(service_.RequestsTo(kRotateCommitPath).empty());
  EXPECT_EQ(ServiceEpoch(), 1u);
}

TEST_F(RotateKeysWizard, GoingBackFromTheVerificationAsksTheSamePositionsWithEmptyEntries) {
  OpenFromMenu();
  ToAnswers(testing::kSignInRigPassword);
  const std::vector<int> asked = dialog_->Asked();
  // These answers are wrong on purpose and are never submitted; they only give the entries some
  // text that must be gone on the next visit.
  TypeAnswers({"one", "two", "three"});
  Tap("Back");
  EXPECT_EQ(dialog_->CurrentStep(), Step::kWords);
  Tap("Back");
  EXPECT_EQ(dialog_->CurrentStep(), Step::kPassword);
  EXPECT_EQ(dialog_->PasswordEntry()->Text(), testing::kSignInRigPassword) << "the confirmed password is kept";
  // Tapped without typing, to show that the kept password is enough. The check still runs again,
  // so the held work has to be run before the words appear.
  Tap("Confirm password");
  RunHeldWork();
  Tap("I wrote down all 24 words");
  EXPECT_EQ(dialog_->Asked(), asked);
  for (ui::Entry* e : dialog_->AnswerEntries()) EXPECT_TRUE(e->Text().empty());
}

TEST_F(RotateKeysWizard, AWrongPasswordIsToldAtItsStepBeforeAnyWordIsShown) {
  OpenFromMenu();
  Tap("Continue");
  ConfirmPassword("not the password at all");
  ASSERT_EQ(dialog_->CurrentStep(), Step::kPassword);
  EXPECT_EQ(dialog_->PasswordEntry()->Text(), "not the password at all");
  EXPECT_EQ(ProblemText(), testing::kWrongCurrentPassword);
  EXPECT_FALSE(Button("Confirm password")->disabled);
  EXPECT_TRUE(service_.RequestsTo(kRotateCommitPath).empty());

  ConfirmPassword(testing::kSignInRigPassword);
  ASSERT_EQ(dialog_->CurrentStep(), Step::kWords);
  // The words are copied now because the dialog returns none once it has closed after the commit.
  const std::vector<std::string> words = dialog_->Words();
  Tap("I wrote down all 24 words");
  TypeAnswers(AskedWords());
  Tap("Change keys");
  RunHeldWork();

  EXPECT_EQ(dialog_->CurrentStep(), Step::kClosed);
  EXPECT_EQ(ServiceEpoch(), 2u);
  // The recovery words shown open the committed keys.
  EXPECT_FALSE(NextRunRecover(testing::JoinWords(words)));
}

TEST_F(RotateKeysWizard, ClosingTheWizardWhileThePasswordIsCheckedForgetsTheKeys) {
  OpenFromMenu();
  Tap("Continue");
  dialog_->PasswordEntry()->SetText(testing::kSignInRigPassword);
  Tap("Confirm password");
  ASSERT_TRUE(dialog_->Checking());
  // Unlike the commit, the password check can be left. Its work is still held here and runs only
  // after the wizard is gone, so its late result must neither reopen the dialog nor start a
  // commit.
  h_.Escape();
  h_.Frames(2);
  EXPECT_EQ(dialog_->CurrentStep(), Step::kClosed);
  RunHeldWork();
  EXPECT_TRUE(dialog_->Words().empty()) << "the new keys are gone with the wizard";
  EXPECT_TRUE(service_.RequestsTo(kRotateCommitPath).empty());
  EXPECT_EQ(ServiceEpoch(), 1u);
}

TEST_F(RotateKeysWizard, FailuresAreToldInTranslatedSentencesNeverInTheirOwnWords) {
  struct Case {
    const char* name;
    bool at_commit;  // else at the check of step 2
    testing::FakeFaultSpec fault;
    const char* shown;
  };
  // The last argument of a fault is the wait the service asks for in seconds. The 429 case shows
  // its 30 in the sentence, while the 503 case shows a fixed sentence without the 3600.
  const Case cases[] = {
      {"the check fails", false, testing::FakeFaultSpec(testing::FakeFault::kStatus, 500, "internal"),
       "Could not reach Hollvane. Please try again later."},
      {"the service is busy at the check", false, testing::FakeFaultSpec(testing::FakeFault::kStatus, 503, "", "3600"),
       "Hollvane is busy right now. Try again in a few minutes."},
      {"the commit's new proof fails", true, testing::FakeFaultSpec(testing::FakeFault::kStatus, 500, "internal"),
       "Could not reach Hollvane. Please try again later."},
      {"too many requests at the commit", true,
       testing::FakeFaultSpec(testing::FakeFault::kStatus, 429, "rate_limited", "30"),
       "Too many attempts. Try again in 30 s."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case leaves its wizard open on a failed step. Opening from the menu closes that
    // one and starts again with new keys, so no problem text carries over.
    OpenFromMenu();
    Tap("Continue");
    if (!c.at_commit) {
      service_.Inject("POST", kRotateProvePath, c.fault);
      ConfirmPassword(testing::kSignInRigPassword);
      EXPECT_EQ(dialog_->CurrentStep(), Step::kPassword);
    } else {
      ConfirmPassword(testing::kSignInRigPassword);
      Tap("I wrote down all 24 words");
      TypeAnswers(AskedWords());
      // Typed back after the proof of step 2 ran out: the commit proves again.
      clock_->Advance(std::chrono::minutes(5));
      // Injected only after step 2 has passed, or the fault would hit that check instead. With the
      // first proof expired, the commit's own request to this path is the one that fails.
      service_.Inject("POST", kRotateProvePath, c.fault);
      Tap("Change keys");
      RunHeldWork();
      EXPECT_EQ(dialog_->CurrentStep(), Step::kAnswers);
    }
    EXPECT_EQ(ProblemText(), c.shown);
    // This holds for the commit cases too, since they fail while proving the password, before the
    // new keys are sent.
    EXPECT_EQ(ServiceEpoch(), 1u);
  }
}

TEST_F(RotateKeysWizard, ARotationOnAnotherComputerMeanwhileIsTakenOverThroughTheMismatchDialog) {
  OpenFromMenu();
  ToAnswers(testing::kSignInRigPassword);
  TypeAnswers(AskedWords());
  Tap("Change keys");
  // The other computer commits its rotation while this one's waits at the service.
  testing::AccountKeyHierarchy elsewhere =
      testing::MakeAccountKeyHierarchy(crypto_, testing::kSignInRigPassword, ann_.Keys.AccountID, 2, 2);
  // Wraps the account's earlier master key for the new one, so the other computer's keys form a
  // proper successor to the keys held here.
  elsewhere.Keys.PreviousMaster = crypto_.kek->WrapPreviousMasterV2(ann_.Master.Key, elsewhere.Master.Key);
  // The stall keeps this computer's commit waiting at the service long enough for the other keys
  // to be stored first. When it goes on, the account has already left the epoch the commit was
  // built on.
  service_.Inject("POST", kRotateCommitPath, testing::FakeFaultSpec(testing::FakeFault::kStallBeforeHeader));
  RunHeldAt(kRotateCommitPath, [&] { tasks_.RunAll(); }, [&] { PutKeys(kRotateHandle, elsewhere); });
  // The held work was run directly here, not through RunHeldWork, so the posted result must be
  // delivered by the loop and then drawn before the dialog is examined.
  h_.Loop().Advance(0ms);
  h_.Frames(2);

  ASSERT_EQ(dialog_->CurrentStep(), Step::kAnswers);
  EXPECT_EQ(ProblemText(), "The keys changed on another computer at the same moment. Nothing was saved: try again.");
  EXPECT_TRUE(service_.Account(kRotateHandle)->PublicKey == elsewhere.Keys.PublicKey) << "theirs stay";

  // The next read finds the newer epoch; the open wizard is not replaced.
  entities::account::AccountView view = account_->Reload(Context());
  ASSERT_TRUE(view.Account.Status.EpochMismatch);
  EXPECT_EQ(view.Account.Status.MismatchEpoch, 2u);
  EXPECT_TRUE(dialog_->MenuItems().empty());
  // Ignored, because the wizard is still on screen. The same call after Escape below does open the
  // dialog.
  dialog_->OpenMismatch(view.Handle(), view.Account.Status.MismatchEpoch);
  EXPECT_EQ(dialog_->CurrentStep(), Step::kAnswers);

  h_.Escape();
  h_.Frames(2);
  ASSERT_EQ(dialog_->CurrentStep(), Step::kClosed);
  dialog_->OpenMismatch(view.Handle(), view.Account.Status.MismatchEpoch);
  h_.Frames(2);
  ASSERT_EQ(dialog_->CurrentStep(), Step::kMismatch);
  EXPECT_EQ(dialog_->Dialog()->Title(), "Account keys updated");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Sign out", "Update keys"}));
  EXPECT_TRUE(Button("Update keys")->disabled);

  // Typed through the keyboard instead of SetText, so this also requires the password field to
  // have the focus as soon as the dialog opens.
  h_.Ui().Type("not the password at all");
  h_.Frames(2);
  Tap("Update keys");
  EXPECT_TRUE(Button("Update keys")->disabled) << "one sync at a time";
  RunHeldWork();
  EXPECT_EQ(dialog_->CurrentStep(), Step::kMismatch);
  EXPECT_EQ(ProblemText(), "Incorrect account password");
  EXPECT_FALSE(Button("Update keys")->disabled);

  dialog_->PasswordEntry()->SetText(testing::kSignInRigPassword);
  Tap("Update keys");
  RunHeldWork();
  EXPECT_EQ(dialog_->CurrentStep(), Step::kClosed);
  // Exactly one message, the same sentence as after a local commit. The lost commit and the wrong
  // password before it were told inside their dialogs only.
  EXPECT_EQ(results_, (std::vector<std::string>{"Master key changed. Use the new recovery words from now on."}));
  const entities::account::AccountView synced = account_->View();
  EXPECT_TRUE(synced.Account.Status.Unlocked);
  EXPECT_FALSE(synced.Account.Status.EpochMismatch);
  std::optional<models::MasterKey> held = HeldMaster(elsewhere.Keys);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->Key == elsewhere.Master.Key) << "the other computer's key is this one's now";
}

TEST_F(RotateKeysWizard, TheWayOutOfEachDialogReachesTheShell) {
  OpenFromMenu();
  Tap("Continue");
  ASSERT_NE(dialog_->ForgotButton(), nullptr);
  EXPECT_EQ(dialog_->ForgotButton()->text, "Forgot password");
  // Called directly because this button is not among the dialog's actions, which on this step are
  // just "Back" and "Confirm password".
  dialog_->ForgotButton()->on_tapped();
  h_.Frames(2);
  EXPECT_EQ(dialog_->CurrentStep(), Step::kClosed);
  EXPECT_EQ(forgot_, (std::vector<std::string>{kRotateHandle}));

  // The epoch is simply what the caller passes: the dialog opens for 3 although the service still
  // holds 1.
  dialog_->OpenMismatch(kRotateHandle, 3);
  h_.Frames(2);
  ASSERT_EQ(dialog_->CurrentStep(), Step::kMismatch);
  Tap("Sign out");
  EXPECT_EQ(dialog_->CurrentStep(), Step::kClosed);
  EXPECT_EQ(sign_outs_, 1);

  // A new wizard replaces a mismatch dialog that is still open.
  dialog_->OpenMismatch(kRotateHandle, 3);
  OpenFromMenu();
  EXPECT_EQ(dialog_->CurrentStep(), Step::kWarning);
  Tap("Cancel");
  EXPECT_EQ(dialog_->CurrentStep(), Step::kClosed);
  // None of these ways out changed a key, so the owner's result line must stay silent.
  EXPECT_TRUE(results_.empty());
}

}  // namespace
}  // namespace hollvane::features::rotate_keys
