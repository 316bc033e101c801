// The restore-access dialog drawn headless over the real password recovery,
// which proves the recovery phrase to the fake account service over
// 127.0.0.1 and commits into a migrated database and the test session's
// keyring. The recovery is held back until the test runs it, so the dialog
// can be seen (and closed) while it waits.
#include "services/desktop/features/recover_password/recover_password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/text.h"
#include "testing/account_dialog_screen.h"
#include "testing/account_key_change_rig.h"
#include "testing/account_screen_doubles.h"

namespace hollvane::features::recover_password {
namespace {

using namespace std::chrono_literals;
using testing::kKeyChangeNewPassword;
using testing::kSignInRigPassword;

constexpr char kRestoreHandle[] = "ann.lee";
constexpr char kRestoreProofPath[] = "/auth/v2/recovery/proof";
constexpr char kRestoreCommitPath[] = "/auth/v2/credentials/commit";
constexpr char kRestoreNotTheWords[] = "These are not this account's recovery words.";

class RecoverPasswordDialog : public testing::AccountDialogScreen<testing::AccountKeyChangeRig, RecoverPassword> {
 protected:
  void SetUp() override {
    AccountKeyChangeRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = RegisterWithPhrase(kRestoreHandle);
    for (std::string_view w : ui::SplitWords(ann_.Phrase)) words_.emplace_back(w);
    ASSERT_EQ(words_.size(), 24u);
    ProtectLibrary(ann_.Keys);
    auto recoverer = std::make_shared<usecases::AccountPasswordRecoverUseCase>(
        gate_, client_, prepare_, keys_.pending, crypto_.kek, check_, recovery_, crypto_.bip39, library_,
        local_recover_, strength_, state_, ids_, clock_, auth_, service_.Origin());
    Keep(NewRecoverPassword(NewRecoverPresenter(recoverer, strength_, account_), &h_.Canvas(), log_.logger()));
  }

  void OpenFor(const std::string& handle) {
    dialog_->OpenFor(handle);
    h_.Frames(2);
    ASSERT_NE(dialog_->Dialog(), nullptr);
  }
  // No frame between setting and tapping: a drawn entry that has the
  // keyboard would take back the text its editor holds.
  void Fill(const std::string& handle, const std::string& phrase, const std::string& first,
            const std::string& second) {
    dialog_->HandleEntry()->SetText(handle);
    dialog_->PhraseEntry()->SetText(phrase);
    dialog_->NewPasswordEntry()->SetText(first);
    dialog_->RepeatEntry()->SetText(second);
  }
  void TapRestore() {
    ASSERT_FALSE(dialog_->RestoreButton()->disabled);
    dialog_->RestoreButton()->on_tapped();
  }
  // The passwords are typed anew; the handle and the words stay as typed,
  // so a refused phrase is corrected rather than typed again.
  // (The words are compared as words: the entry breaks its lines where they wrap.)
  bool PasswordsEmptiedTheRestKept(const std::string& phrase) const {
    std::string kept(dialog_->PhraseEntry()->Text());
    std::replace(kept.begin(), kept.end(), '\n', ' ');
    return dialog_->HandleEntry()->Text() == kRestoreHandle && kept == phrase &&
           dialog_->NewPasswordEntry()->Text().empty() && dialog_->RepeatEntry()->Text().empty();
  }

  testing::AccountKeyHierarchy ann_;
  std::vector<std::string> words_;
};

TEST_F(RecoverPasswordDialog, OpensWithTheHandleOfTheWayItWasReached) {
  (void)account_->Set(testing::SignedInAccountInfo(ann_.Keys.AccountID, "bob.stone", false), Error());
  struct Case {
    const char* name;
    std::function<void()> open;
    const char* handle;
  };
  const Case cases[] = {
      {"the unlock screen", [&] { dialog_->OpenFor(""); }, ""},
      {"another dialog's forgot path", [&] { dialog_->OpenFor(kRestoreHandle); }, kRestoreHandle},
      {"the unlock-account dialog", [&] { dialog_->Open(); }, "bob.stone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    h_.Frames(2);
    ASSERT_NE(dialog_->Dialog(), nullptr);
    EXPECT_TRUE(dialog_->Dialog()->Visible());
    EXPECT_EQ(dialog_->Dialog()->Title(), "Restore access");
    EXPECT_EQ(dialog_->HandleEntry()->Text(), c.handle);
    EXPECT_TRUE(dialog_->HandleEntry()->Focused());
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Cancel", "Restore"}));
    // While it shows, another opening keeps what was typed.
    dialog_->PhraseEntry()->SetText("kept");
    dialog_->OpenFor("someone.else");
    EXPECT_EQ(dialog_->PhraseEntry()->Text(), "kept");
    dialog_->Close();
    EXPECT_EQ(dialog_->Dialog(), nullptr);
    EXPECT_TRUE(dialog_->Cancelled());
  }
}

TEST_F(RecoverPasswordDialog, WhatThisComputerCanCheckStopsBeforeAnyRequestAndKeepsTheEntries) {
  std::vector<std::string> longer = words_;
  longer.push_back(words_[0]);
  std::vector<std::string> shorter(words_.begin(), words_.end() - 1);
  std::vector<std::string> misspelt = words_;
  misspelt[2] = "qwzx";
  std::vector<std::string> two_misspelt = misspelt;
  two_misspelt[15] = "Spikee";
  // Another first word changes the key but not the checksum word; the first
  // candidate the checksum refuses is taken, so the case never depends on luck.
  std::vector<std::string> checksum = words_;
  for (const char* other : {"abandon", "ability", "able", "about", "above"}) {
    checksum[0] = other;
    Result<models::Key> parsed = crypto_.bip39->ParsePhrase(testing::JoinWords(checksum));
    if (!parsed.ok() && errors::Is(parsed.error(), consts::ErrPhraseChecksum)) break;
  }
  const std::string weak = "annlee123";
  const consts::PasswordWeakness verdict = strength_->Execute(weak, {kRestoreHandle, ""});
  ASSERT_NE(verdict, consts::PasswordStrong);
  struct Case {
    const char* name;
    std::string phrase;
    std::string first = kKeyChangeNewPassword;
    std::string second = kKeyChangeNewPassword;
    std::string problem;
  };
  const Case cases[] = {
      {"25 words", testing::JoinWords(longer), kKeyChangeNewPassword, kKeyChangeNewPassword,
       "There must be 24 words; typed: 25."},
      {"23 words", testing::JoinWords(shorter), kKeyChangeNewPassword, kKeyChangeNewPassword,
       "There must be 24 words; typed: 23."},
      {"a misspelt third word", testing::JoinWords(misspelt), kKeyChangeNewPassword, kKeyChangeNewPassword,
       "1 word is not in the list of recovery words: word 3 \u201cqwzx\u201d. Check the spelling; the other words "
       "stay as typed."},
      {"two words misspelt", testing::JoinWords(two_misspelt), kKeyChangeNewPassword, kKeyChangeNewPassword,
       "2 words are not in the list of recovery words: word 3 \u201cqwzx\u201d, word 16 \u201cSpikee\u201d. "
       "Check the spelling; the other words stay as typed."},
      {"a wrong checksum", testing::JoinWords(checksum), kKeyChangeNewPassword, kKeyChangeNewPassword,
       "These words do not add up: one of them is likely wrong or out of place."},
      {"the repeat differs", ann_.Phrase, kKeyChangeNewPassword, std::string(kKeyChangeNewPassword) + "!",
       "The passwords do not match."},
      {"a weak new password", ann_.Phrase, weak, weak, lib::DescribePassword(verdict)},
  };
  OpenFor(kRestoreHandle);
  const size_t requests = service_.Requests().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(kRestoreHandle, c.phrase, c.first, c.second);
    TapRestore();
    EXPECT_EQ(ProblemText(), c.problem);
    EXPECT_EQ(tasks_.Held(), 0u);
    EXPECT_FALSE(dialog_->Busy());
    EXPECT_EQ(dialog_->PhraseEntry()->Text(), c.phrase);
    EXPECT_EQ(dialog_->NewPasswordEntry()->Text(), c.first);
    EXPECT_EQ(dialog_->RepeatEntry()->Text(), c.second);
  }
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(RecoverPasswordDialog, TheRightWordsOpenTheLockedLibraryAndSetTheNewPassword) {
  OpenFor("");
  Fill(kRestoreHandle, ann_.Phrase, kKeyChangeNewPassword, kKeyChangeNewPassword);
  // Enter in the repeat entry taps Restore; a second tap while it runs
  // starts nothing.
  dialog_->RepeatEntry()->OnSubmitted(dialog_->RepeatEntry()->Text());
  dialog_->RestoreButton()->on_tapped();
  EXPECT_EQ(tasks_.Held(), 1u);
  EXPECT_TRUE(dialog_->Busy());
  EXPECT_TRUE(dialog_->RestoreButton()->disabled);
  EXPECT_TRUE(PasswordsEmptiedTheRestKept(ann_.Phrase));

  RunHeldWork();
  EXPECT_EQ(results_, (std::vector<std::string>{"New password set; the account is unlocked."}));
  EXPECT_EQ(dialog_->Dialog(), nullptr);
  EXPECT_EQ(service_.RequestsTo(kRestoreProofPath).size(), 1u);
  EXPECT_TRUE(library_->Granted());
  EXPECT_FALSE(NextRunUnlock(kKeyChangeNewPassword));
  EXPECT_TRUE(errors::Is(NextRunUnlock(kSignInRigPassword), consts::ErrEncryptionPasswordWrong));
  EXPECT_FALSE(StoredRecord().has_value());
}

// The account menu's dialog keeps its result on screen until it is closed,
// and one reached from a key rotation says that the rotation stopped,
// before the recovery and in its result.
TEST_F(RecoverPasswordDialog, TheResultStaysUntilClosedAndAStoppedRotationIsSaid) {
  dialog_->ShowsResult = true;
  struct Case {
    const char* name;
    RecoverFrom from;
    std::string note, result;
  };
  const Case cases[] = {
      {"another dialog's forgot path", RecoverFrom::kElsewhere, "", "New password set; the account is unlocked."},
      {"the key rotation's forgot path", RecoverFrom::kKeyRotation,
       "The master key change you started has stopped: it needs the current password. Set a new one here, then "
       "start the change again under Security.",
       "New password set; the account is unlocked. The master key was not changed: start the change again under "
       "Security."},
  };
  std::string password = kKeyChangeNewPassword;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results_.clear();
    dialog_->OpenFor(kRestoreHandle, c.from);
    h_.Frames(2);
    ASSERT_NE(dialog_->Dialog(), nullptr);
    EXPECT_EQ(dialog_->Note(), c.note);
    password += "x";
    Fill(kRestoreHandle, ann_.Phrase, password, password);
    TapRestore();
    RunHeldWork();
    ASSERT_TRUE(Shown()) << "closed with no result";
    EXPECT_EQ(Title(), "Password set");
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Close"}));
    EXPECT_TRUE(results_.empty());
    EXPECT_TRUE(dialog_->PhraseEntry()->Text().empty()) << "the words are gone once they served";
    Tap("Close");
    h_.Frames(2);
    EXPECT_EQ(dialog_->Dialog(), nullptr);
    EXPECT_EQ(results_, (std::vector<std::string>{c.result}));
    EXPECT_FALSE(NextRunUnlock(password));
  }
}

TEST_F(RecoverPasswordDialog, WordsTheServiceRefusesAreToldAsSuchAndStayForCorrection) {
  const testing::AccountKeyHierarchy stranger = testing::MakeAccountKeyHierarchy(crypto_, kSignInRigPassword);
  OpenFor(kRestoreHandle);
  Fill(kRestoreHandle, stranger.Phrase, kKeyChangeNewPassword, kKeyChangeNewPassword);
  TapRestore();
  RunHeldWork();
  EXPECT_EQ(service_.RequestsTo(kRestoreProofPath).size(), 1u);
  ASSERT_NE(dialog_->Dialog(), nullptr);
  EXPECT_TRUE(dialog_->Dialog()->Visible());
  EXPECT_EQ(ProblemText(), kRestoreNotTheWords);
  EXPECT_TRUE(PasswordsEmptiedTheRestKept(stranger.Phrase));
  EXPECT_FALSE(dialog_->RestoreButton()->disabled);
  EXPECT_TRUE(results_.empty());
  EXPECT_FALSE(library_->Granted());
  // Closing the dialog takes the words with it.
  const ui::Entry* phrase = dialog_->PhraseEntry();
  dialog_->Close();
  EXPECT_TRUE(phrase->Text().empty());
}

TEST_F(RecoverPasswordDialog, AnEndedRecoveryIsNeverAnnounced) {
  // Closed while it waits: the recovery stops before the first request.
  OpenFor(kRestoreHandle);
  Fill(kRestoreHandle, ann_.Phrase, kKeyChangeNewPassword, kKeyChangeNewPassword);
  TapRestore();
  dialog_->Close();
  EXPECT_TRUE(dialog_->Cancelled());
  RunHeldWork();
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(service_.RequestsTo(kRestoreProofPath).empty());
  EXPECT_FALSE(library_->Granted());

  // A newer account operation ends it while the dialog stays open: no
  // message, and Restore can be tapped again.
  OpenFor(kRestoreHandle);
  Fill(kRestoreHandle, ann_.Phrase, kKeyChangeNewPassword, kKeyChangeNewPassword);
  TapRestore();
  service_.Inject("POST", kRestoreProofPath, testing::FakeFaultSpec(testing::FakeFault::kStallBeforeHeader));
  RunHeldAt(kRestoreProofPath, [&] { tasks_.RunAll(); }, [&] { ASSERT_TRUE(gate_->Execute(Context()).ok()); });
  h_.Loop().Advance(0ms);
  h_.Frames(2);
  ASSERT_NE(dialog_->Dialog(), nullptr);
  EXPECT_TRUE(dialog_->Dialog()->Visible());
  EXPECT_EQ(ProblemText(), "");
  EXPECT_FALSE(dialog_->Busy());
  EXPECT_FALSE(dialog_->RestoreButton()->disabled);
  EXPECT_TRUE(results_.empty());
  EXPECT_FALSE(StoredRecord().has_value());
}

TEST_F(RecoverPasswordDialog, AChangeLeftStoredGoesToOnPendingOrStaysInTheDialog) {
  const std::string stored_text =
      "An account operation is unfinished. Choose Sign in with the same account name and password to resume it.";
  std::vector<std::string> pending;
  dialog_->OnPending = [&](const std::string& text) { pending.push_back(text); };
  // The service takes the new credential but its answer is lost.
  service_.Inject("POST", kRestoreCommitPath, testing::FakeFaultSpec(testing::FakeFault::kDropAfterCommit));
  OpenFor(kRestoreHandle);
  Fill(kRestoreHandle, ann_.Phrase, kKeyChangeNewPassword, kKeyChangeNewPassword);
  TapRestore();
  RunHeldWork();
  EXPECT_EQ(pending, (std::vector<std::string>{stored_text}));
  EXPECT_EQ(dialog_->Dialog(), nullptr);
  EXPECT_TRUE(StoredRecord().has_value());

  // Without OnPending (the unlock screen's dialog) the stored change's text
  // stays in the dialog.
  dialog_->OnPending = nullptr;
  OpenFor(kRestoreHandle);
  Fill(kRestoreHandle, ann_.Phrase, kKeyChangeNewPassword, kKeyChangeNewPassword);
  TapRestore();
  RunHeldWork();
  ASSERT_NE(dialog_->Dialog(), nullptr);
  EXPECT_TRUE(dialog_->Dialog()->Visible());
  EXPECT_EQ(ProblemText(), stored_text);
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_TRUE(results_.empty());
}

}  // namespace
}  // namespace hollvane::features::recover_password
