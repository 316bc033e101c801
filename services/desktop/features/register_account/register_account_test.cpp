// The registration wizard drawn headless over the real registration use
// case, which talks to the fake account service over 127.0.0.1 and commits
// into a migrated database and the test session's keyring. The handle check
// and the creation run on real background threads; their results wait in the
// UI loop until the test lets the loop run.
#include "services/desktop/features/register_account/register_account.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "testing/account_register_rig.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::register_account {
namespace {

using namespace std::chrono_literals;
using testing::FakeFault;
using testing::FakeFaultSpec;
using Step = RegisterAccount::Step;

constexpr char kWizardStartPath[] = "/auth/v2/register/start";
constexpr char kWizardFinishPath[] = "/auth/v2/register/finish";

class RegisterWizard : public testing::AccountRegisterRig {
 protected:
  // Handled once for the suite, because the tests compare button texts and problems with literal
  // English wording.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  // The rig's SetUp may skip or fail fatally, and a fatal assertion only leaves the function it
  // stands in. Without the check, Build would go on over a rig that is not ready.
  void SetUp() override {
    AccountRegisterRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The test keeps this presenter next to the wizard, so it can read the signed-in state the
    // wizard's work leaves there.
    account_ = std::make_shared<entities::account::AccountPresenter>(nullptr);
    Build();
  }
  void Build() {
    RegisterHost host;
    host.Window = &h_.Canvas();
    // Work goes through tasks_, so that Settle can wait for exactly what the wizard started.
    host.Start = [this](std::function<void()> task) { tasks_.Start(std::move(task)); };
    wizard_ = NewRegisterAccount(host, std::make_shared<RegisterPresenter>(register_, strength_, account_),
                                 log_.logger());
    wizard_->OnResult = [this](const std::string& text) { results_.push_back(text); };
  }
  // Stalled requests are let go first, because background work waiting for one could not end. The
  // wizard is dropped once the tasks are closed, and the rig goes last, as both use it.
  void TearDown() override {
    service_.ReleaseStalls();
    tasks_.Close();
    wizard_.reset();
    AccountRegisterRig::TearDown();
  }

  // Lets the background work end, then runs its posted results and draws.
  void Settle() {
    // The order matters: the loop can run a result only after the background work has posted it.
    // Advancing first could leave the result waiting and the wizard on its old step.
    tasks_.Wait();
    h_.Loop().Advance(0ms);
    h_.Frames(2);
  }
  // The texts keep the order of the dialog's buttons, so comparing them checks the order as well.
  std::vector<std::string> Actions() const {
    std::vector<std::string> texts;
    for (const ui::ModalButton& b : wizard_->Dialog()->Buttons()) texts.push_back(b->text);
    return texts;
  }
  // An unknown text records a failure that does not stop the test. An empty model is returned, not
  // null, so callers can dereference the answer.
  ui::ModalButton Action(const std::string& text) const {
    for (const ui::ModalButton& b : wizard_->Dialog()->Buttons()) {
      if (b->text == text) return b;
    }
    ADD_FAILURE() << "no action " << text;
    return std::make_shared<ui::ButtonModel>();
  }
  // A disabled button ignores the tap, as it would for a user. The local pointer keeps the model
  // alive while its handler runs, even if the handler replaces the dialog's buttons.
  void Tap(const std::string& text) {
    const ui::ModalButton button = Action(text);
    if (!button->disabled && button->on_tapped) button->on_tapped();
  }
  // An absent label and a hidden one both read as "", so comparing with "" means that no problem
  // is shown.
  std::string ProblemText() const {
    const ui::ProblemLabel* p = wizard_->Problem();
    return p != nullptr && p->visible ? p->text : "";
  }

  // Walks the wizard up to step 3 with the given handle and password.
  void ToWords(const std::string& handle = "@Ann.Lee", const std::string& password = testing::kRegisterRigPassword) {
    // The assertions in this helper return from the helper only. After a failed walk the failure
    // is recorded, but the calling test continues.
    wizard_->Open();
    h_.Frames(2);
    wizard_->HandleEntry()->SetText(handle);
    wizard_->SignatureEntry()->SetText("Anna K.");
    Tap("Next");
    // Step 1 ends with a background handle check, so the step changes only once the loop has run.
    // Step 2 below changes within the tap and needs no Settle.
    Settle();
    ASSERT_EQ(wizard_->CurrentStep(), Step::kPassword) << ProblemText();
    wizard_->PasswordEntry()->SetText(password);
    wizard_->RepeatEntry()->SetText(password);
    Tap("Next");
    ASSERT_EQ(wizard_->CurrentStep(), Step::kWords) << ProblemText();
    // Moving on must not rewrite the entries: "@Ann.Lee" stays as typed, although the service is
    // asked for "ann.lee".
    EXPECT_EQ(wizard_->HandleEntry()->Text(), handle);
    EXPECT_EQ(wizard_->SignatureEntry()->Text(), "Anna K.");
  }
  // From step 3, types the asked words (or `answers`) into step 4.
  void TypeAnswers(std::optional<std::array<std::string, 3>> answers = std::nullopt) {
    Tap("I wrote them down");
    ASSERT_EQ(wizard_->CurrentStep(), Step::kAnswers);
    // The argument of value_or is evaluated even when answers are given, so a registration must
    // exist here in either case. Steps 3 and 4 have one.
    const std::array<std::string, 3> typed = answers.value_or(RightAnswers(*wizard_->Registration()));
    std::vector<ui::Entry*> entries = wizard_->AnswerEntries();
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) entries[i]->SetText(typed[i]);
  }

  testing::KitHarness h_{ImVec2(1000, 800)};
  lib::BackgroundTasks tasks_;
  std::shared_ptr<entities::account::AccountPresenter> account_;
  std::shared_ptr<RegisterAccount> wizard_;
  std::vector<std::string> results_;
};

TEST_F(RegisterWizard, TheFourStepsCreateTheAccountAndProtectTheLibrary) {
  // The entry is offered while nobody is signed in; the last line of the test sees it gone.
  std::vector<ui::MenuItem> items = wizard_->MenuItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Create an account…");
  items[0].action();
  h_.Frames(2);
  ui::Modal* dialog = wizard_->Dialog();
  EXPECT_EQ(dialog->Title(), "New account");
  EXPECT_EQ(dialog->Width(), RegisterAccount::kWidth);
  EXPECT_EQ(wizard_->CurrentStep(), Step::kHandle);
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Next"}));
  // Choosing the entry again while the wizard is open changes nothing.
  items[0].action();
  // The same pointer shows that the dialog was kept, not built again.
  EXPECT_EQ(wizard_->Dialog(), dialog);

  // The spaces, the @ and the capitals are dropped before the service is asked: " @Ann.Lee "
  // becomes the request path ending in "ann.lee" checked below.
  wizard_->HandleEntry()->SetText(" @Ann.Lee ");
  // 64 characters is the longest signature accepted; the case table below has 65 refused.
  wizard_->SignatureEntry()->SetText(std::string(64, 's'));
  wizard_->HandleEntry()->OnSubmitted("");  // Return in the handle presses Next
  // This cannot race with the check. Even if the background thread has finished, its result waits
  // in the UI loop until Settle lets it run.
  EXPECT_TRUE(Action("Next")->disabled) << "Next waits for the handle check";
  Settle();
  ASSERT_EQ(wizard_->CurrentStep(), Step::kPassword) << ProblemText();
  EXPECT_EQ(service_.RequestsTo("/auth/v2/handles/ann.lee").size(), 1u);
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Back", "Next"}));
  wizard_->SignatureEntry()->SetText("Anna K.");

  wizard_->PasswordEntry()->SetText(testing::kRegisterRigPassword);
  wizard_->RepeatEntry()->SetText(testing::kRegisterRigPassword);
  // Return in the repeated password presses Next too, and the step changes without the loop
  // running.
  wizard_->RepeatEntry()->OnSubmitted("");
  ASSERT_EQ(wizard_->CurrentStep(), Step::kWords) << ProblemText();
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Back", "I wrote them down"}));
  const std::vector<std::string> words = wizard_->Registration()->Words();
  EXPECT_EQ(words.size(), 24u);

  TypeAnswers();
  // Ask gives the positions of the wanted words, and the entries show them. If asked[0] is 7, the
  // first placeholder reads "Word 7".
  const std::array<int, 3> asked = wizard_->Registration()->Ask();
  EXPECT_EQ(wizard_->AnswerEntries()[0]->Placeholder, "Word " + std::to_string(asked[0]));
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Back", "Create account"}));
  wizard_->AnswerEntries()[2]->OnSubmitted("");  // Return in the last answer presses Create
  Settle();

  EXPECT_EQ(wizard_->CurrentStep(), Step::kClosed);
  // Comparing the whole list also proves that the result is reported once.
  EXPECT_EQ(results_, (std::vector<std::string>{"Account created"}));
  EXPECT_EQ(service_.RequestsTo(kWizardFinishPath).size(), 1u);
  // Creating the account changes the local library as well, putting it into protected mode.
  EXPECT_EQ(Library().Mode, models::LibraryModeProtected);
  EXPECT_FALSE(UnlockNextRun(testing::kRegisterRigPassword));
  // The presenter handed over in Build sees the new account without being asked to reload.
  EXPECT_TRUE(account_->View().Account.Status.SignedIn);
  EXPECT_TRUE(wizard_->MenuItems().empty());
}

// One way step 1 can end. `taken` and `fault` prepare the service, `problem` is the exact text
// expected, and `asked` tells whether a request for the handle must have reached the service.
struct WizardHandleCase {
  const char* name;
  std::string handle;
  std::string signature;
  std::optional<FakeFaultSpec> fault{};
  bool taken = false;
  std::string problem;  // "" when step 2 follows
  // False for refusals decided locally, before a request is sent.
  bool asked = true;
  // Lets GoogleTest print the case's name in messages instead of the struct's raw bytes.
  friend void PrintTo(const WizardHandleCase& c, std::ostream* os) { *os << c.name; }
};

class RegisterWizardHandleTest : public RegisterWizard, public ::testing::WithParamInterface<WizardHandleCase> {};

TEST_P(RegisterWizardHandleTest, StepOneSaysWhyItStops) {
  const WizardHandleCase& c = GetParam();
  // The handle is registered before the wizard opens, so the service itself reports it as taken.
  if (c.taken) Register("ann.lee");
  // The fault is bound to the path of "ann.lee", so a case with a fault must use that handle.
  if (c.fault) service_.Inject("GET", "/auth/v2/handles/ann.lee", *c.fault);
  wizard_->Open();
  h_.Frames(2);
  wizard_->HandleEntry()->SetText(c.handle);
  wizard_->SignatureEntry()->SetText(c.signature);
  Tap("Next");
  Settle();
  EXPECT_EQ(ProblemText(), c.problem);
  EXPECT_EQ(wizard_->CurrentStep(), c.problem.empty() ? Step::kPassword : Step::kHandle);
  // A failing service is asked again by the authentication path's retries.
  EXPECT_EQ(!service_.RequestsTo("/auth/v2/handles/ann.lee").empty(), c.asked);
  // A refusal must leave Next enabled, or the user could not try again after correcting the input
  // or waiting.
  if (!c.problem.empty()) EXPECT_FALSE(Action("Next")->disabled);
}

// The signature cases sit on the limit: 64 characters pass and 65 do not, while a line break is
// refused at any length. "@Mail" has four letters and so fits the stated 3 to 20, yet it is
// refused with the same text and without a request. The statuses 429, 503 and 500 each have their
// own wording.
INSTANTIATE_TEST_SUITE_P(
    Handles, RegisterWizardHandleTest,
    ::testing::Values(
        WizardHandleCase{.name = "Free", .handle = "ann.lee", .signature = std::string(64, 's')},
        WizardHandleCase{.name = "SignatureTooLong", .handle = "ann.lee", .signature = std::string(65, 's'),
                         .problem = "A signature is one line of at most 64 characters.", .asked = false},
        WizardHandleCase{.name = "SignatureLineBreak", .handle = "ann.lee", .signature = "Anna\nK.",
                         .problem = "A signature is one line of at most 64 characters.", .asked = false},
        WizardHandleCase{.name = "Reserved", .handle = "@Mail",
                         .problem = "An @name is 3 to 20 Latin letters and digits; a dot or underscore may stand "
                                    "between them.",
                         .asked = false},
        WizardHandleCase{.name = "Taken", .handle = "ann.lee", .taken = true, .problem = "This @name is taken."},
        WizardHandleCase{.name = "RateLimited", .handle = "ann.lee",
                         .fault = FakeFaultSpec(FakeFault::kStatus, 429, "", "0"),
                         .problem = "Too many checks. Try again in 1 s."},
        WizardHandleCase{.name = "ServiceBusy", .handle = "ann.lee",
                         .fault = FakeFaultSpec(FakeFault::kStatus, 503, "", "", 3),
                         .problem = "Hollvane is busy right now. Try again in a few minutes."},
        WizardHandleCase{.name = "ServiceFails", .handle = "ann.lee",
                         .fault = FakeFaultSpec(FakeFault::kStatus, 500, "", "", 3),
                         .problem = "Could not reach Hollvane. Please try again later."}),
    [](const ::testing::TestParamInfo<WizardHandleCase>& info) { return std::string(info.param.name); });

TEST_F(RegisterWizard, StepTwoRefusesDifferentOrWeakPasswords) {
  wizard_->Open();
  h_.Frames(2);
  // The signature is left blank, and step 1 still lets the wizard through.
  wizard_->HandleEntry()->SetText("ann.lee");
  Tap("Next");
  Settle();
  ASSERT_EQ(wizard_->CurrentStep(), Step::kPassword);

  wizard_->PasswordEntry()->SetText(testing::kRegisterRigPassword);
  // The trailing space makes the two differ, so passwords are compared exactly as typed, without
  // trimming.
  wizard_->RepeatEntry()->SetText(std::string(testing::kRegisterRigPassword) + " ");
  Tap("Next");
  EXPECT_EQ(ProblemText(), "The passwords do not match.");
  // The two entries now agree, so only the strength check can stop the step. Its wording is not
  // fixed here: the test asks for some text other than the mismatch one.
  wizard_->PasswordEntry()->SetText("short");
  wizard_->RepeatEntry()->SetText("short");
  Tap("Next");
  EXPECT_EQ(wizard_->CurrentStep(), Step::kPassword);
  EXPECT_NE(ProblemText(), "");
  EXPECT_NE(ProblemText(), "The passwords do not match.");
  EXPECT_EQ(wizard_->Registration(), nullptr) << "no keys are made before step 3";
}

TEST_F(RegisterWizard, WrongWordsKeepStepFourAndBackShowsTheSameWordsWithFreshEntries) {
  ToWords();
  const std::vector<std::string> words = wizard_->Registration()->Words();
  std::array<std::string, 3> right = RightAnswers(*wizard_->Registration());
  // The first two answers are swapped. All three are words that were asked for, but an answer
  // counts only in its own position.
  TypeAnswers(std::array<std::string, 3>{right[1], right[0], right[2]});
  Tap("Create account");
  Settle();
  EXPECT_EQ(wizard_->CurrentStep(), Step::kAnswers);
  EXPECT_EQ(ProblemText(), "These are not the words shown. Check your note.");
  // The words are checked before the service is contacted, so a wrong answer leaves no started
  // registration there.
  EXPECT_TRUE(service_.RequestsTo(kWizardStartPath).empty());

  Tap("Back");
  EXPECT_EQ(wizard_->CurrentStep(), Step::kWords);
  // Going back must not make new keys, or the words the user already wrote down would be
  // worthless.
  EXPECT_EQ(wizard_->Registration()->Words(), words);
  Tap("I wrote them down");
  // The entries are built again on each visit, and the earlier problem goes with them.
  for (ui::Entry* e : wizard_->AnswerEntries()) EXPECT_TRUE(e->Text().empty());
  EXPECT_EQ(ProblemText(), "");
}

TEST_F(RegisterWizard, AFailureBeforeStagingKeepsBackAndAfterStagingClosesTheWizard) {
  // The start request fails before anything is stored locally, so the wizard can stay on step 4
  // and offer another try.
  service_.Inject("POST", kWizardStartPath, FakeFaultSpec(FakeFault::kStatus, 503, "", "", 3));
  ToWords();
  TypeAnswers();
  Tap("Create account");
  Settle();
  EXPECT_EQ(wizard_->CurrentStep(), Step::kAnswers);
  EXPECT_EQ(ProblemText(), "Hollvane is busy right now. Try again in a few minutes.");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Back", "Create account"}));
  EXPECT_TRUE(results_.empty());

  // Start now succeeds and the finish request breaks off. The answers typed before are still in
  // place, so Create works without typing them again.
  service_.Inject("POST", kWizardFinishPath, FakeFaultSpec(FakeFault::kDropAfterCommit));
  Tap("Create account");
  Settle();
  EXPECT_EQ(wizard_->CurrentStep(), Step::kClosed);
  const std::string pending =
      "An account operation is unfinished. Choose Sign in with the same account name and password to resume it.";
  EXPECT_EQ(results_, (std::vector<std::string>{pending}));
  // The stored request is what signing in later resumes; the wizard therefore closes instead of
  // offering Back.
  EXPECT_TRUE(StoredRecord().has_value());

  // A wizard opened while the request is stored stops at the words.
  results_.clear();
  wizard_->Open();
  h_.Frames(2);
  // A different handle does not help: the stored request blocks any new registration until it is
  // settled.
  wizard_->HandleEntry()->SetText("ann.lee2");
  Tap("Next");
  Settle();
  wizard_->PasswordEntry()->SetText(testing::kRegisterRigPassword);
  wizard_->RepeatEntry()->SetText(testing::kRegisterRigPassword);
  Tap("Next");
  // No Settle is needed here, as the refusal comes within the tap that would have led to step 3.
  EXPECT_EQ(wizard_->CurrentStep(), Step::kClosed);
  EXPECT_EQ(results_, (std::vector<std::string>{pending}));
}

TEST_F(RegisterWizard, ClosingWhileCreatingShowsNothingAndForgetsTheKeysWhenTheCallReturns) {
  // The stalled call keeps the creation running for as long as the test needs to close the wizard.
  service_.Inject("POST", kWizardStartPath, FakeFaultSpec(FakeFault::kStallBeforeHeader));
  ToWords();
  TypeAnswers();
  // Held by the test, so the registration can still be examined after the wizard has let go of it.
  std::shared_ptr<usecases::AccountRegistration> reg = wizard_->Registration();
  Tap("Create account");
  // Waiting for the request makes sure the call is really under way. Otherwise Escape could come
  // before it was sent.
  ASSERT_TRUE(WaitForRequestTo(kWizardStartPath));
  EXPECT_TRUE(Action("Create account")->disabled);
  EXPECT_TRUE(Action("Back")->disabled);

  wizard_->Escape();
  EXPECT_EQ(wizard_->CurrentStep(), Step::kClosed);
  // The stall has to end before Settle, which waits for the background work and would not return
  // otherwise.
  service_.ReleaseStalls();
  Settle();
  EXPECT_TRUE(results_.empty());
  // An empty word list shows that the keys were forgotten, and a settled registration leaves
  // nothing to resume.
  EXPECT_TRUE(reg->Words().empty());
  EXPECT_FALSE(reg->Unsettled());
}

}  // namespace
}  // namespace hollvane::features::register_account
