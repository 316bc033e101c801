// The new-recovery-words dialog drawn headless over the real renewal, which
// talks to the fake account service over 127.0.0.1, commits into a migrated
// database and keeps the session in the test session's keyring. The account
// view is the real account read's. The renewal is held back until the test
// runs it; its results wait in the UI loop until the test lets them run.
#include "services/desktop/features/renew_recovery_key/renew_recovery_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/account/account_recovery_key_renew_use_case.h"
#include "testing/account_dialog_screen.h"
#include "testing/account_key_change_rig.h"
#include "testing/account_screen_doubles.h"

namespace hollvane::features::renew_recovery_key {
namespace {

using namespace std::chrono_literals;

constexpr char kRenewDialogHandle[] = "ann.lee";
// The request that commits the new words; tests put faults on it and check that it was not sent.
constexpr char kRenewDialogCommit[] = "/auth/v2/account/recovery";

// Joins the key change rig, which brings the service, keyring and database, with the helpers that
// tap through a dialog and run the held work.
class RenewRecoveryKeyDialog
    : public testing::AccountDialogScreen<testing::AccountKeyChangeRig, RenewRecoveryKey> {
 protected:
  void SetUp() override {
    AccountKeyChangeRig::SetUp();
    // A skip or a fatal failure in the rig's SetUp returns only from that function, so it has to
    // be checked here before its parts are used.
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = Register(kRenewDialogHandle);
    usecases::AccountInfoOutcome in =
        keys_.sign_in.sign_in->Execute(Context(), kRenewDialogHandle, testing::kSignInRigPassword);
    ASSERT_FALSE(in.Err) << in.Err.Message();
    account_ = ReadAccountView();
    // Without a changeable account the menu has no entry, and the tests would fail later for a
    // less clear reason.
    ASSERT_TRUE(account_->Reload(Context()).Changeable());
    auto renewer = std::make_shared<usecases::AccountRecoveryKeyRenewUseCase>(
        gate_, client_, keys_.sign_in.snapshot, prove_, keys_.pending, keys_.master, crypto_.kek, keyring_,
        keys_.sign_in.accept, recovery_, crypto_.bip39, random_, ids_, clock_, auth_);
    // The sign-in use case is passed so that the presenter can sign in again after a renewal; left
    // out, the view would only be read again.
    auto presenter = std::make_shared<RenewPresenter>(renewer, account_, keys_.sign_in.sign_in);
    // Shares the pending store with the renewer, so a request whose answer was lost can be found
    // and checked from the dialog.
    check_ = std::make_shared<entities::account::AttemptCheck>(keys_.pending, account_);
    Keep(NewRenewRecoveryKey(presenter, check_, &h_.Canvas(), log_.logger()));
  }

  void OpenFromMenu() { AccountDialogScreen::OpenFromMenu("New recovery words…"); }
  // The asked words, as the user reads them from the note.
  std::array<std::string, 3> AskedWords() const {
    std::array<std::string, 3> out;
    for (size_t i = 0; i < 3; ++i) {
      // Positions count from 1 and the list from 0: position 24 is index 23.
      out[i] = dialog_->Words()->Words()[static_cast<size_t>(dialog_->Words()->Ask()[i] - 1)];
    }
    return out;
  }
  // No frame between setting and tapping: a drawn entry that has the
  // keyboard would take back the text its editor holds.
  void Answer(const std::array<std::string, 3>& answers) {
    ASSERT_EQ(dialog_->AnswerEntries().size(), 3u);
    for (size_t i = 0; i < 3; ++i) dialog_->AnswerEntries()[i]->SetText(answers[i]);
    Tap("Continue");
  }
  void ConfirmWith(const std::string& password) { TypeAndTap(password, "Replace words"); }

  // Keeps the account's id and its first recovery phrase, which must stop working once the words
  // are replaced.
  testing::AccountKeyHierarchy ann_;
  std::shared_ptr<entities::account::AttemptCheck> check_;
};

TEST_F(RenewRecoveryKeyDialog, TheEntryIsOfferedOnlyWhileTheAccountCanBeChangedHere) {
  // Each row after the first changes one thing, in the account or in the error of its read, and
  // that alone must take the entry away.
  const testing::MenuOfferCase cases[] = {
      {"signed in and unlocked", [](models::AccountInfo&) {}, Error(), true},
      {"locked on this computer", [](models::AccountInfo& i) { i.Status.Unlocked = false; }, Error(), false},
      {"not checked with the service", [](models::AccountInfo&) {}, errors::New("no answer"), false},
      {"waiting for a retry", [](models::AccountInfo&) {}, errors::Make(consts::SessionsRevokingError{30}), false},
      {"a request pending", [](models::AccountInfo& i) { i.Status.Pending = true; }, Error(), false},
  };
  const models::AccountInfo read = account_->View().Account;
  ExpectMenuOffers(read, cases);
}

TEST_F(RenewRecoveryKeyDialog, ReplacedWordsOpenTheLibraryAndTheAccountStaysSignedIn) {
  OpenFromMenu();
  EXPECT_EQ(Title(), "New recovery words");
  EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "I wrote them down"}));
  ASSERT_EQ(dialog_->Words()->Words().size(), 24u);
  // Copied while the dialog still has the words: a successful renewal empties them.
  const std::string new_phrase = testing::JoinWords(dialog_->Words()->Words());
  Tap("I wrote them down");

  // Capitals and trailing spaces pass.
  std::array<std::string, 3> typed = AskedWords();
  for (std::string& answer : typed) {
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // have.
    for (char& ch : answer) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    answer += "  ";
  }
  Answer(typed);
  EXPECT_EQ(Title(), "Confirm this action");
  ConfirmWith(testing::kSignInRigPassword);
  // The renewal is still held back, so this is the title shown between the tap and the result.
  EXPECT_EQ(Title(), "Checking password");
  RunHeldWork();
  EXPECT_EQ(Title(), "Recovery words replaced");
  EXPECT_TRUE(dialog_->Words()->Words().empty()) << "a successful renewal forgets the words";

  // The renewal left its session behind; the account is signed in again,
  // not shown as expired.
  const entities::account::AccountView view = account_->View();
  EXPECT_FALSE(view.Expired);
  EXPECT_TRUE(view.Account.Status.SignedIn);
  EXPECT_EQ(view.ID(), ann_.Keys.AccountID);
  EXPECT_TRUE(view.Changeable());
  EXPECT_TRUE(keyring_->Session().has_value());
  // A view set from the sign-in alone could look right for a moment; a second read shows that the
  // session was really stored.
  EXPECT_FALSE(account_->Reload(Context()).Expired) << "the next read finds the session too";

  Tap("Close");
  EXPECT_EQ(results_, (std::vector<std::string>{"Recovery words replaced"}));
  // These helpers return an error, so EXPECT_FALSE means success: the new phrase recovers the
  // account, the old one is refused, and the password still unlocks.
  EXPECT_FALSE(NextRunRecover(new_phrase));
  EXPECT_TRUE(errors::Is(NextRunRecover(ann_.Phrase), consts::ErrRecoveryPhraseWrong));
  EXPECT_FALSE(NextRunUnlock(testing::kSignInRigPassword));
}

TEST_F(RenewRecoveryKeyDialog, AWrongAnswerAsksAgainForTheSamePositionsWithNothingSent) {
  OpenFromMenu();
  Tap("I wrote them down");
  const std::array<int, 3> asked = dialog_->Words()->Ask();
  std::array<std::string, 3> wrong = AskedWords();
  // Both are words of the BIP39 English list, so the answer is wrong whichever word was drawn, and
  // wrong as an answer rather than as an unknown word.
  wrong[0] = wrong[0] == "zoo" ? "zone" : "zoo";
  Answer(wrong);
  // The answers step lets wrong words through to the password; the renewal itself compares them,
  // so the refusal shows only after the held work has run.
  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();

  EXPECT_EQ(Title(), "New recovery words");
  ASSERT_NE(dialog_->Problem(), nullptr);
  EXPECT_TRUE(dialog_->Problem()->visible);
  EXPECT_EQ(dialog_->Problem()->text, "These are not the words shown. Check your note.");
  ASSERT_EQ(dialog_->AnswerEntries().size(), 3u);
  for (const ui::EntryRef& e : dialog_->AnswerEntries()) EXPECT_TRUE(e->Text().empty());
  // New positions would let a user try until known words come up, and would no longer match the
  // note being checked.
  EXPECT_EQ(dialog_->Words()->Ask(), asked);
  // The comparison comes before the commit request, so a typing mistake leaves the old words in
  // force.
  EXPECT_TRUE(service_.RequestsTo(kRenewDialogCommit).empty());
  EXPECT_TRUE(results_.empty());
}

TEST_F(RenewRecoveryKeyDialog, AfterAWrongPasswordTheSameNewWordsAreTheOnesSet) {
  OpenFromMenu();
  // Taken before the failed try and compared after it: words drawn anew at that point would not be
  // the ones the user wrote down.
  const std::string new_phrase = testing::JoinWords(dialog_->Words()->Words());
  Tap("I wrote them down");
  Answer(AskedWords());
  ConfirmWith("not the password at all");
  RunHeldWork();
  EXPECT_EQ(Title(), "Confirm this action");
  ASSERT_NE(dialog_->Problem(), nullptr);
  EXPECT_EQ(dialog_->Problem()->text, testing::kWrongCurrentPassword);
  EXPECT_EQ(testing::JoinWords(dialog_->Words()->Words()), new_phrase);

  // Only the password is typed again; the three answers from the first try are used once more.
  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();
  EXPECT_EQ(Title(), "Recovery words replaced");
  EXPECT_FALSE(NextRunRecover(new_phrase));
}

TEST_F(RenewRecoveryKeyDialog, ClosingOnTheWordsForgetsThemAndReopeningShowsOthers) {
  OpenFromMenu();
  const std::string first = testing::JoinWords(dialog_->Words()->Words());
  // Stays valid after Cancel because the feature keeps the dialog opened last. It is read before
  // the next opening, which lets go of that dialog.
  const usecases::RecoveryWords* words = dialog_->Words();
  Tap("Cancel");
  EXPECT_FALSE(Shown());
  EXPECT_TRUE(words->Words().empty());
  EXPECT_TRUE(words->Recovery().IsZero());
  EXPECT_TRUE(dialog_->Cancelled());

  OpenFromMenu();
  EXPECT_NE(testing::JoinWords(dialog_->Words()->Words()), first);
  // Neither opening got as far as a confirmation, so no renewal may be waiting.
  EXPECT_EQ(tasks_.Held(), 0u);
}

TEST_F(RenewRecoveryKeyDialog, ALostAnswerIsCheckedFromTheDialogAndEndsSignedIn) {
  // The service commits the new words but its answer is lost, so the dialog can claim neither
  // success nor failure.
  service_.Inject("PUT", kRenewDialogCommit, testing::FakeFaultSpec(testing::FakeFault::kDropAfterCommit));
  OpenFromMenu();
  const std::string new_phrase = testing::JoinWords(dialog_->Words()->Words());
  Tap("I wrote them down");
  Answer(AskedWords());
  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();
  EXPECT_EQ(Title(), "Result not yet known");
  // The stored record is what the later check works from; while it exists the account counts as
  // having a request pending.
  EXPECT_TRUE(StoredRecord().has_value());
  EXPECT_TRUE(account_->View().Account.Status.Pending);

  // The check goes through the held background work as well, so its progress title can be seen
  // before the outcome.
  Tap("Check result");
  EXPECT_EQ(Title(), "Checking the result");
  RunHeldWork();
  EXPECT_EQ(Title(), "Recovery words replaced");
  // With the outcome known the record is removed; left behind, it would keep the account pending
  // and the menu entry hidden.
  EXPECT_FALSE(StoredRecord().has_value());
  const entities::account::AccountView view = account_->View();
  EXPECT_FALSE(view.Expired);
  EXPECT_FALSE(view.Account.Status.Pending);
  EXPECT_TRUE(view.Account.Status.SignedIn);
  Tap("Close");
  EXPECT_EQ(results_, (std::vector<std::string>{"Recovery words replaced"}));
  EXPECT_FALSE(NextRunRecover(new_phrase));
}

TEST_F(RenewRecoveryKeyDialog, AKeyringThatGoesAwayWhileSendingNeverReportsAFailedRenewalAsDone) {
  // Stalls the answer so that the keyring can be taken away while the request is under way.
  service_.Inject("PUT", kRenewDialogCommit, testing::FakeFaultSpec(testing::FakeFault::kStallBeforeHeader));
  OpenFromMenu();
  const std::string new_phrase = testing::JoinWords(dialog_->Words()->Words());
  Tap("I wrote them down");
  Answer(AskedWords());
  ConfirmWith(testing::kSignInRigPassword);
  // The first function runs the held renewal, the second takes the keyring away once the commit
  // request is reached.
  RunHeldAt(kRenewDialogCommit, [&] { tasks_.RunAll(); }, [&] { keyring_adapter_->Vanish(); });
  // RunHeldAt leaves the result waiting in the UI loop; this lets it run without moving the clock,
  // and the frames then draw it.
  h_.Loop().Advance(0ms);
  h_.Frames(2);

  // The service took the new key and this computer accepted it: the words
  // are replaced, whatever the keyring says afterwards.
  EXPECT_EQ(Title(), "Recovery words replaced");
  EXPECT_FALSE(StoredRecord().has_value());
  // The keyring is back before the next run, so the recovery tests the new phrase and not the
  // missing keyring.
  keyring_adapter_->Return();
  EXPECT_FALSE(NextRunRecover(new_phrase));
}

}  // namespace
}  // namespace hollvane::features::renew_recovery_key
