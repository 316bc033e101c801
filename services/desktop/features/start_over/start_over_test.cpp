// The start-over wizard drawn headless over the real start-over, which
// talks to the fake account service over 127.0.0.1 and commits into a
// migrated database and the test session's keyring, with the real password
// rating. Background work is held until the test runs it; results wait in
// the UI loop.
#include "services/desktop/features/start_over/start_over.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/usecases/account/account_start_over_use_case.h"
#include "testing/account_change_rig.h"
#include "testing/account_dialog_screen.h"
#include "testing/account_screen_doubles.h"

namespace hollvane::features::start_over {
namespace {

using namespace std::chrono_literals;
using Step = StartOver::Step;

// The handle as the account is stored; typed variants such as "@Ann.Lee " have to be accepted as
// this one.
constexpr char kStartHandle[] = "ann.lee";
constexpr char kStartNewPassword[] = "violet quartz harbour lantern 1987";
// The request that commits the reset. Tests look for it to show that nothing was sent, and stall
// it to act while it is under way.
constexpr char kStartCommitPath[] = "/auth/v2/account/start-over";

// Joins the account rig with the dialog screen, so a test drives the wizard's entries and buttons
// and then checks both the service's account and the local library.
class StartOverWizard : public testing::AccountDialogScreen<testing::AccountChangeRig, StartOver> {
 protected:
  void SetUp() override {
    AccountChangeRig::SetUp();
    // A skip or a fatal failure in the rig's SetUp returns only from that function. Without this
    // check the lines below would go on with a rig that was not built.
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = ProtectedAccount(kStartHandle);
    starter_ = std::make_shared<usecases::AccountStartOverUseCase>(usecases::AccountStartOverUseCase::Deps{
        gate_, client_, chain_.snapshot, prepare_, prove_, pending_, crypto_.kek, crypto_.hpke, recovery_,
        crypto_.bip39, random_, strength_, state_, ids_, clock_});
    (void)account_->Set(testing::SignedInAccountInfo(ann_.Keys.AccountID, kStartHandle, true), Error());
    // The check shares pending_ with the use case and account_ with the presenter, so all of them
    // judge an attempt by the same state.
    check_ = std::make_shared<entities::account::AttemptCheck>(pending_, account_);
    Keep(NewStartOver(std::make_shared<StartOverPresenter>(starter_, strength_, account_), check_, &h_.Canvas(),
                      log_.logger()));
  }

  void OpenFromMenu() { AccountDialogScreen::OpenFromMenu("Start over with new keys…"); }
  // No frame between typing and tapping: a drawn entry that has the keyboard
  // would take back the text its editor holds.
  void ChoosePassword(const std::string& first, const std::string& second) {
    dialog_->PasswordEntry()->SetText(first);
    dialog_->RepeatEntry()->SetText(second);
    Tap("Continue");
  }
  // From step 1 to the current-password step, the words typed back as given.
  void ToCurrent(const std::function<std::vector<std::string>()>& answers) {
    // Capitals, an at sign and a trailing space on purpose: each walk through this helper also
    // covers the tolerant comparison of the handle.
    dialog_->ConfirmEntry()->SetText("@Ann.Lee ");
    Tap("Continue");
    ChoosePassword(kStartNewPassword, kStartNewPassword);
    // A failed ASSERT leaves only this helper, and the calling test runs on; look at the first
    // failure reported.
    ASSERT_EQ(dialog_->CurrentStep(), Step::kWords);
    Tap("I wrote them down");
    // The answers come from a callable because the wizard picks the asked words only on the way
    // here; a plain argument would be computed before they exist.
    TypeAnswers(answers());
    Tap("Continue");
    ASSERT_EQ(dialog_->CurrentStep(), Step::kCurrent);
  }
  void ConfirmWith(const std::string& current) { TypeAndTap(current, "Reset keys"); }
  // Read from the service's account, not from the local view: 1 before a reset, 2 once one was
  // committed.
  uint32_t ServiceEpoch() { return service_.Account(kStartHandle)->KeyEpoch; }

  testing::AccountKeyHierarchy ann_;
  std::shared_ptr<usecases::AccountStartOverUseCase> starter_;
  std::shared_ptr<entities::account::AttemptCheck> check_;
};

TEST_F(StartOverWizard, TheEntryIsOfferedWhileTheAccountIsReachableEvenWithItsKeysLockedHere) {
  // Each row changes the signed-in account passed below, adds the error that comes with it and
  // tells whether the entry is expected. Locked keys alone do not hide the entry, but locked keys
  // together with an epoch mismatch do.
  const testing::MenuOfferCase cases[] = {
      {"signed in and unlocked", [](models::AccountInfo&) {}, Error(), true},
      {"locked on this computer", [](models::AccountInfo& i) { i.Status.Unlocked = false; }, Error(), true},
      {"a request pending", [](models::AccountInfo& i) { i.Status.Pending = true; }, Error(), false},
      {"keys rotated elsewhere",
       [](models::AccountInfo& i) {
         i.Status.Unlocked = false;
         i.Status.EpochMismatch = true;
       },
       Error(), false},
      {"signed out", [](models::AccountInfo& i) { i = models::AccountInfo{}; }, Error(), false},
      {"being deleted", [](models::AccountInfo&) {}, consts::ErrAccountDeleting, false},
  };
  ExpectMenuOffers(testing::SignedInAccountInfo(ann_.Keys.AccountID, kStartHandle, true), cases);
}

TEST_F(StartOverWizard, TheFirstStepGoesOnOnlyForTheAccountsHandle) {
  OpenFromMenu();
  EXPECT_EQ(dialog_->Dialog()->Title(), "Start over");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Continue"}));
  struct Case {
    const char* typed;
    bool matches;
  };
  // The whole handle is needed, so the prefix "ann.le" fails. Outer spaces, letter case and one
  // leading at sign are forgiven; "@@ann.lee" fails because a second sign is left over.
  const Case cases[] = {{"", false},        {"ann.le", false},   {"bob.lee", false},
                        {"ann.lee", true},  {" @Ann.LEE ", true}, {"@@ann.lee", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    dialog_->ConfirmEntry()->SetText(c.typed);
    // No frame runs between SetText and this check, so the button has to follow the entry's text
    // at once.
    EXPECT_EQ(!Button("Continue")->disabled, c.matches);
  }
}

TEST_F(StartOverWizard, ANewPasswordThatIsMistypedOrWeakKeepsItsStep) {
  OpenFromMenu();
  dialog_->ConfirmEntry()->SetText(kStartHandle);
  Tap("Continue");
  ASSERT_EQ(dialog_->CurrentStep(), Step::kPassword);
  struct Case {
    const char* first;
    const char* second;
    const char* problem;
  };
  // The first pair is long enough and differs only in its last digit, so only the comparison can
  // refuse it. The second pair matches but has 5 characters, below the 12 asked for.
  const Case cases[] = {
      {kStartNewPassword, "violet quartz harbour lantern 1988", "The passwords do not match."},
      {"short", "short", "The password needs at least 12 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    ChoosePassword(c.first, c.second);
    EXPECT_EQ(dialog_->CurrentStep(), Step::kPassword);
    EXPECT_EQ(ProblemText(), c.problem);
  }
  EXPECT_TRUE(dialog_->Words().empty()) << "no keys before the words step";
}

TEST_F(StartOverWizard, TheResetGivesNewKeysAndPasswordAndEmptiesTheNewPasswordEntries) {
  OpenFromMenu();
  ToCurrent([this] { return AskedWords(); });
  EXPECT_EQ(Button("Reset keys")->importance, ui::Importance::Danger);
  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();

  ASSERT_NE(dialog_->CurrentAttempt(), nullptr);
  EXPECT_TRUE(dialog_->CurrentAttempt()->Succeeded());
  EXPECT_EQ(dialog_->Dialog()->Title(), "New keys created");
  EXPECT_TRUE(dialog_->PasswordEntry()->Text().empty());
  EXPECT_TRUE(dialog_->RepeatEntry()->Text().empty());
  EXPECT_EQ(ServiceEpoch(), 2u);
  // A complete login with the new password shows that the service took the password along with the
  // keys.
  EXPECT_FALSE(login_->Execute(Context(), {kStartHandle, kStartNewPassword}, nullptr).error())
      << "the new password signs in";
  // The local library has to reach the same epoch as the service, or the two sides would disagree
  // about the current keys.
  EXPECT_EQ(Library().Keys.KeyEpoch, 2u);
}

TEST_F(StartOverWizard, RefusalsReturnToTheirStepWithTheSameWords) {
  OpenFromMenu();
  // Typed back wrongly: the use case refuses before anything is sent.
  ToCurrent([] { return std::vector<std::string>{"wrong", "words", "here"}; });
  // Copies taken before the first refusal; the later checks compare the wizard with them to show
  // that going back makes no new phrase and asks for the same words.
  const std::vector<std::string> words = dialog_->Words();
  const std::vector<int> asked = dialog_->Asked();
  // The current password is right here, so the wrong words are the only possible cause of the
  // refusal.
  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();
  ASSERT_EQ(dialog_->CurrentStep(), Step::kAnswers);
  EXPECT_EQ(ProblemText(), "These are not the words shown. Check your note.");
  EXPECT_EQ(dialog_->Asked(), asked);
  for (ui::Entry* e : dialog_->AnswerEntries()) EXPECT_TRUE(e->Text().empty());

  // A wrong current password: the attempt brings back the confirmation.
  TypeAnswers(AskedWords());
  // The wizard returned to the answers, so one Continue leads to the current password again
  // without another pass through the new password.
  Tap("Continue");
  ConfirmWith("not the password at all");
  RunHeldWork();
  ASSERT_EQ(dialog_->CurrentStep(), Step::kCurrent);
  EXPECT_EQ(ProblemText(), testing::kWrongCurrentPassword);
  EXPECT_EQ(dialog_->Words(), words);
  EXPECT_EQ(dialog_->PasswordEntry()->Text(), kStartNewPassword) << "the new password is kept";
  EXPECT_EQ(ServiceEpoch(), 1u);

  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();
  EXPECT_TRUE(dialog_->CurrentAttempt()->Succeeded());
  EXPECT_EQ(ServiceEpoch(), 2u);
  // Derives the recovery key from the words shown at the start and compares it with the one the
  // service holds. Had a refusal led to a fresh phrase, the user's note would no longer match the
  // account and the two keys would differ.
  const auto committed = recovery_->PublicKey(
      crypto_.bip39->ParsePhrase([&] {
        std::string phrase;
        // The separator is empty for the first word, so the phrase has single spaces between words
        // and none in front.
        for (const std::string& w : words) phrase += (phrase.empty() ? "" : " ") + w;
        return phrase;
      }()).value());
  EXPECT_EQ(service_.Account(kStartHandle)->RecoveryPublicKey, models::Bytes(committed.begin(), committed.end()))
      << "the words shown first are the account's recovery words";
}

TEST_F(StartOverWizard, ClosingBeforeSendingCancelsAndAfterSendingLetsTheResetFinish) {
  OpenFromMenu();
  ToCurrent([this] { return AskedWords(); });
  ConfirmWith(testing::kSignInRigPassword);
  // The attempt is still held in the background queue at this point, so the cancellation is in
  // place before its work begins.
  dialog_->Dialog()->Hide();
  RunHeldWork();
  EXPECT_TRUE(dialog_->Cancelled());
  EXPECT_TRUE(service_.RequestsTo(kStartCommitPath).empty());
  EXPECT_EQ(ServiceEpoch(), 1u);

  OpenFromMenu();
  ToCurrent([this] { return AskedWords(); });
  ConfirmWith(testing::kSignInRigPassword);
  // The stall keeps the commit request open, which gives the test a moment to close the dialog
  // after sending and before the answer.
  service_.Inject("POST", kStartCommitPath, testing::FakeFaultSpec(testing::FakeFault::kStallBeforeHeader));
  RunHeldAt(kStartCommitPath, [&] { tasks_.RunAll(); }, [&] {
    h_.Loop().Advance(0ms);  // the sending hook's view change
    dialog_->Dialog()->Hide();
  });
  // The result was posted to the UI loop; it needs a turn of the loop before results_ can hold it.
  h_.Loop().Advance(0ms);
  EXPECT_FALSE(dialog_->Cancelled());
  EXPECT_EQ(ServiceEpoch(), 2u);
  // The list is not cleared between the two halves, so a count of 1 also shows that the cancelled
  // attempt reported nothing.
  EXPECT_EQ(results_.size(), 1u) << "the closed wizard still reports its result";
}

}  // namespace
}  // namespace hollvane::features::start_over
