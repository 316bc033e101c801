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
#include "core/usecases/account_start_over_use_case.h"
#include "testing/account_change_rig.h"
#include "testing/account_screen_doubles.h"
#include "testing/face_log_recorder.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::start_over {
namespace {

using namespace std::chrono_literals;
using Step = StartOver::Step;

constexpr char kStartHandle[] = "ann.lee";
constexpr char kStartNewPassword[] = "violet quartz harbour lantern 1987";
constexpr char kStartCommitPath[] = "/auth/v2/account/start-over";

class StartOverWizard : public testing::AccountChangeRig {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    AccountChangeRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    h_ = ProtectedAccount(kStartHandle);
    starter_ = std::make_shared<usecases::AccountStartOverUseCase>(usecases::AccountStartOverUseCase::Deps{
        gate_, client_, chain_.snapshot, prepare_, prove_, pending_, crypto_.kek, crypto_.hpke, recovery_,
        crypto_.bip39, random_, strength_, state_, ids_, clock_});
    (void)account_->Set(testing::SignedInAccountInfo(h_.Keys.AccountID, kStartHandle, true), Error());
    check_ = std::make_shared<entities::account::AttemptCheck>(pending_, account_);
    dialog_ = NewStartOver(std::make_shared<StartOverPresenter>(starter_, strength_, account_), check_,
                           &harness_.Canvas(), log_.logger());
    dialog_->OnResult = [this](const std::string& text) { results_.push_back(text); };
  }
  void TearDown() override {
    dialog_.reset();
    AccountChangeRig::TearDown();
  }

  void OpenFromMenu() {
    std::vector<ui::MenuItem> items = dialog_->MenuItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Start over with new keys…");
    items[0].action();
    harness_.Frames(2);
  }
  std::vector<std::string> Actions() const {
    std::vector<std::string> texts;
    for (const ui::ModalButton& b : dialog_->Dialog()->Buttons()) texts.push_back(b->text);
    return texts;
  }
  ui::ButtonModel* Button(const std::string& text) const {
    for (const ui::ModalButton& b : dialog_->Dialog()->Buttons()) {
      if (b->text == text) return b.get();
    }
    return nullptr;
  }
  // No frame between typing and tapping: a drawn entry that has the keyboard
  // would take back the text its editor holds.
  void Tap(const std::string& text) {
    ui::ButtonModel* b = Button(text);
    ASSERT_NE(b, nullptr) << "no action " << text;
    ASSERT_FALSE(b->disabled) << text;
    b->on_tapped();
    harness_.Frames(2);
  }
  void ChoosePassword(const std::string& first, const std::string& second) {
    dialog_->PasswordEntry()->SetText(first);
    dialog_->RepeatEntry()->SetText(second);
    Tap("Continue");
  }
  std::vector<std::string> AskedWords() const {
    std::vector<std::string> words;
    for (int position : dialog_->Asked()) words.push_back(dialog_->Words()[static_cast<size_t>(position - 1)]);
    return words;
  }
  void TypeAnswers(const std::vector<std::string>& answers) {
    std::vector<ui::Entry*> entries = dialog_->AnswerEntries();
    ASSERT_EQ(entries.size(), answers.size());
    for (size_t i = 0; i < entries.size(); ++i) entries[i]->SetText(answers[i]);
  }
  // From step 1 to the current-password step, the words typed back as given.
  void ToCurrent(const std::function<std::vector<std::string>()>& answers) {
    dialog_->ConfirmEntry()->SetText("@Ann.Lee ");
    Tap("Continue");
    ChoosePassword(kStartNewPassword, kStartNewPassword);
    ASSERT_EQ(dialog_->CurrentStep(), Step::kWords);
    Tap("I wrote them down");
    TypeAnswers(answers());
    Tap("Continue");
    ASSERT_EQ(dialog_->CurrentStep(), Step::kCurrent);
  }
  // Types the current password into the focused entry and confirms.
  void ConfirmWith(const std::string& current) {
    harness_.Ui().Type(current.c_str());
    harness_.Frames(2);
    Tap("Reset keys");
  }
  void RunHeldWork() {
    tasks_.RunAll();
    harness_.Loop().Advance(0ms);
    harness_.Frames(2);
  }
  std::string ProblemText() const {
    const ui::ProblemLabel* p = dialog_->Problem();
    return p && p->visible ? p->text : "";
  }
  uint32_t ServiceEpoch() { return service_.Account(kStartHandle)->KeyEpoch; }

  testing::AccountKeyHierarchy h_;
  testing::KitHarness harness_{ImVec2(1000, 800)};
  testing::HeldBackgroundTasks tasks_;
  testing::LogRecorder log_;
  std::shared_ptr<usecases::AccountStartOverUseCase> starter_;
  std::shared_ptr<entities::account::AccountPresenter> account_ =
      std::make_shared<entities::account::AccountPresenter>(nullptr);
  std::shared_ptr<entities::account::AttemptCheck> check_;
  std::shared_ptr<StartOver> dialog_;
  std::vector<std::string> results_;
};

TEST_F(StartOverWizard, TheEntryIsOfferedWhileTheAccountIsReachableEvenWithItsKeysLockedHere) {
  struct Case {
    const char* name;
    std::function<void(models::AccountInfo&)> edit;
    Error err;
    bool offered;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::AccountInfo info = testing::SignedInAccountInfo(h_.Keys.AccountID, kStartHandle, true);
    c.edit(info);
    (void)account_->Set(info, c.err);
    EXPECT_EQ(dialog_->MenuItems().size(), c.offered ? 1u : 0u);
  }
}

TEST_F(StartOverWizard, TheFirstStepGoesOnOnlyForTheAccountsHandle) {
  OpenFromMenu();
  EXPECT_EQ(dialog_->Dialog()->Title(), "Start over");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Continue"}));
  struct Case {
    const char* typed;
    bool matches;
  };
  const Case cases[] = {{"", false},        {"ann.le", false},   {"bob.lee", false},
                        {"ann.lee", true},  {" @Ann.LEE ", true}, {"@@ann.lee", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    dialog_->ConfirmEntry()->SetText(c.typed);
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
  EXPECT_FALSE(login_->Execute(Context(), {kStartHandle, kStartNewPassword}, nullptr).error())
      << "the new password signs in";
  EXPECT_EQ(Library().Keys.KeyEpoch, 2u);
}

TEST_F(StartOverWizard, RefusalsReturnToTheirStepWithTheSameWords) {
  OpenFromMenu();
  // Typed back wrongly: the use case refuses before anything is sent.
  ToCurrent([] { return std::vector<std::string>{"wrong", "words", "here"}; });
  const std::vector<std::string> words = dialog_->Words();
  const std::vector<int> asked = dialog_->Asked();
  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();
  ASSERT_EQ(dialog_->CurrentStep(), Step::kAnswers);
  EXPECT_EQ(ProblemText(), "These are not the words shown. Check your note.");
  EXPECT_EQ(dialog_->Asked(), asked);
  for (ui::Entry* e : dialog_->AnswerEntries()) EXPECT_TRUE(e->Text().empty());

  // A wrong current password: the attempt brings back the confirmation.
  TypeAnswers(AskedWords());
  Tap("Continue");
  ConfirmWith("not the password at all");
  RunHeldWork();
  ASSERT_EQ(dialog_->CurrentStep(), Step::kCurrent);
  EXPECT_EQ(ProblemText(),
            "The current password is incorrect. Try again or recover your password with your 24 words.");
  EXPECT_EQ(dialog_->Words(), words);
  EXPECT_EQ(dialog_->PasswordEntry()->Text(), kStartNewPassword) << "the new password is kept";
  EXPECT_EQ(ServiceEpoch(), 1u);

  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();
  EXPECT_TRUE(dialog_->CurrentAttempt()->Succeeded());
  EXPECT_EQ(ServiceEpoch(), 2u);
  const auto committed = recovery_->PublicKey(
      crypto_.bip39->ParsePhrase([&] {
        std::string phrase;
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
  dialog_->Dialog()->Hide();
  RunHeldWork();
  EXPECT_TRUE(dialog_->Cancelled());
  EXPECT_TRUE(service_.RequestsTo(kStartCommitPath).empty());
  EXPECT_EQ(ServiceEpoch(), 1u);

  OpenFromMenu();
  ToCurrent([this] { return AskedWords(); });
  ConfirmWith(testing::kSignInRigPassword);
  service_.Inject("POST", kStartCommitPath, testing::FakeFaultSpec(testing::FakeFault::kStallBeforeHeader));
  RunHeldAt(kStartCommitPath, [&] { tasks_.RunAll(); }, [&] {
    harness_.Loop().Advance(0ms);  // the sending hook's view change
    dialog_->Dialog()->Hide();
  });
  harness_.Loop().Advance(0ms);
  EXPECT_FALSE(dialog_->Cancelled());
  EXPECT_EQ(ServiceEpoch(), 2u);
  EXPECT_EQ(results_.size(), 1u) << "the closed wizard still reports its result";
}

}  // namespace
}  // namespace hollvane::features::start_over
