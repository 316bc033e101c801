// The delete-account dialog drawn headless over the real account deletion,
// which talks to the fake account service over 127.0.0.1, stages into a
// migrated database and forgets the account in the test session's keyring.
// The account view is the real account read's. The deletion is held back
// until the test runs it; its results wait in the UI loop until the test
// lets them run.
#include "services/desktop/features/delete_account/delete_account.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/account/account_delete_use_case.h"
#include "services/desktop/features/resume_pending/model/resume_presenter.h"
#include "services/desktop/shared/lib/i18n/translations.h"
#include "testing/account_change_rig.h"
#include "testing/account_dialog_screen.h"

namespace hollvane::features::delete_account {
namespace {

using namespace std::chrono_literals;
using testing::FakeFault;
using testing::FakeFaultSpec;

// The stored form of the handle. The tests type it with other case, spaces or "@" to show that
// matching does not depend on them.
constexpr char kDeleteDialogHandle[] = "ann.lee";
// Serves both to inject answers into the fake service and to count the deletions it received.
constexpr char kDeleteDialogRoute[] = "/auth/v2/account";
// The English line Done hands to OnResult when the deletion is confirmed but the keyring is
// unavailable.
constexpr char kDeleteDialogAccepted[] = "Account deletion was accepted, but the system keychain could not be cleared.";

// Tests act through button titles and then look at four places: the dialog's title, the owner's
// lines in results_, the OnDeleted calls in deleted_ and the account at the fake service.
class DeleteAccountDialog : public testing::AccountDialogScreen<testing::AccountChangeRig, DeleteAccount> {
 protected:
  void SetUp() override {
    AccountChangeRig::SetUp();
    // A fatal failure or skip in the base SetUp does not stop this override by itself, so it is
    // checked before the rig is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = ProtectedAccount(kDeleteDialogHandle);
    // The current account is stored before the view is read, so that the read finds this account.
    ASSERT_FALSE(state_->Set(Context(), usecases::kAccountCurrentKey, std::to_string(ann_.Keys.AccountID)));
    ASSERT_TRUE(client_->Intent(Context(), true).ok());
    account_ = ReadAccountView();
    // Wanted depends on Reachable; without it the menu would have no entry and every test would
    // stop at OpenFromMenu.
    ASSERT_TRUE(account_->Reload(Context()).Reachable());
    presenter_ = std::make_shared<DeleteAccountPresenter>(
        std::make_shared<usecases::AccountDeleteUseCase>(usecases::AccountDeleteUseCase::Deps{
            gate_, client_, chain_.snapshot, prove_, pending_, crypto_.kek, random_, ids_, clock_}),
        account_);
    // Samples the view's id during the callback, to prove that the hook runs while the view still
    // shows the account.
    presenter_->OnDeleted = [this](int64_t id, const std::string& handle) {
      deleted_.push_back({id, handle});
      id_when_deleted_ = account_->View().ID();
    };
    // Shares pending_ with the use case above, so the check finds the very record that a deletion
    // left behind.
    check_ = std::make_shared<entities::account::AttemptCheck>(pending_, account_);
    Keep(NewDeleteAccount(presenter_, check_, &h_.Canvas(), log_.logger()));
  }

  void OpenFromMenu() { AccountDialogScreen::OpenFromMenu("Delete the account…"); }
  // Up to the checking view: the handle typed, then the password confirmed.
  void ConfirmWith(const std::string& password, const std::string& typed = "@Ann.Lee") {
    // The default handle differs from the stored one in case and has an "@", so each full run also
    // passes through the lenient match.
    dialog_->HandleEntry()->SetText(typed);
    Tap("Continue");
    TypeAndTap(password, "Delete account");
  }
  size_t DeletesSent() {
    size_t n = 0;
    // Adds one for each DELETE only, so requests to the same route with another method do not
    // count.
    for (const testing::RecordedRequest& r : service_.RequestsTo(kDeleteDialogRoute)) n += r.method == "DELETE";
    return n;
  }
  // A new presenter is built over the shared view at each call, so the answer reflects the last
  // reload.
  bool ResumeOffered() const { return resume_pending::ResumePresenter(account_).Wanted(); }

  testing::AccountKeyHierarchy ann_;
  std::shared_ptr<DeleteAccountPresenter> presenter_;
  std::shared_ptr<entities::account::AttemptCheck> check_;
  std::vector<std::pair<int64_t, std::string>> deleted_;
  // Minus one means that the callback has not run; zero would look like the id of a signed-out
  // view.
  int64_t id_when_deleted_ = -1;
};

TEST_F(DeleteAccountDialog, TheEntryIsOfferedForAnAccountOnlineHereEvenWhenLocked) {
  // Each row gives a change to the account, a read error and whether the entry is expected. A
  // locked account still gets it, while a pending request or a retry wait withdraws it.
  const testing::MenuOfferCase cases[] = {
      {"signed in", [](models::AccountInfo&) {}, Error(), true},
      {"locked on this computer", [](models::AccountInfo& i) { i.Status.Unlocked = false; }, Error(), true},
      {"a request pending", [](models::AccountInfo& i) { i.Status.Pending = true; }, Error(), false},
      {"waiting for a retry", [](models::AccountInfo&) {}, errors::Make(consts::SessionsRevokingError{30}), false},
      {"being deleted", [](models::AccountInfo&) {}, consts::ErrAccountDeleting, false},
      {"signed out", [](models::AccountInfo& i) { i = models::AccountInfo{}; }, Error(), false},
  };
  // Read once before the rows, so the edits of one case do not carry over into the next.
  const models::AccountInfo read = account_->View().Account;
  ExpectMenuOffers(read, cases);
}

TEST_F(DeleteAccountDialog, ContinueWaitsForTheAccountsOwnHandle) {
  OpenFromMenu();
  EXPECT_EQ(Title(), "Delete account");
  struct Case {
    const char* typed;
    bool enabled;
  };
  // The rule is to trim, drop one "@" and compare in any case. "  @Ann.Lee " becomes "Ann.Lee" and
  // matches; "@@ann.lee" keeps an "@" and fails, and so does the mere prefix "ann.le".
  const Case cases[] = {
      {"", false}, {"bnn.lee", false}, {"ann.le", false}, {"@@ann.lee", false},
      {"ann.lee", true}, {"@ANN.LEE", true}, {"  @Ann.Lee ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    dialog_->HandleEntry()->SetText(c.typed);
    // The button is looked up again after each text, as its state must follow what was typed last.
    ui::ModalButton next = Button("Continue");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(!next->disabled, c.enabled);
  }
}

// The backups at the providers outlive the account, sealed under keys that
// go with it: before confirming, the user reads, in each language, that they
// stay and which folders hold them.
TEST_F(DeleteAccountDialog, TheFirstStepSaysTheBackupsStayAndWhereToRemoveThem) {
  struct Case {
    const char* language;
    const char* stay;
    const char* folder;
  };
  // The quotation marks are part of the match: curly ones in English, angle ones in Russian and
  // Ukrainian.
  const Case cases[] = {{"en", "stay", "“Hollvane Backup”"},
                        {"ru", "остаются", "«Hollvane Backup»"},
                        {"uk", "залишаються", "«Hollvane Backup»"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Must come before Open, which builds the text of the step in the language set at that moment.
    ASSERT_TRUE(i18n::SetLanguage(c.language));
    dialog_->Open();
    h_.Frames(2);
    const std::string text = dialog_->Text();
    for (const char* named : {"@ann.lee", c.stay, c.folder, "Google", "Dropbox"}) {
      EXPECT_NE(text.find(named), std::string::npos) << named << " in: " << text;
    }
    dialog_->Dialog()->Hide();
  }
  // The language outlives the dialog, so English is put back for tests that look for English
  // titles and buttons.
  ASSERT_TRUE(i18n::SetLanguage("en"));
}

// Follows a success from the password check to the close. The view must end up signed out but not
// expired, which is why the presenter sets an empty account before it reloads.
TEST_F(DeleteAccountDialog, AConfirmedDeletionForgetsTheAccountAfterTellingTheShell) {
  OpenFromMenu();
  ConfirmWith(testing::kSignInRigPassword);
  // The deletion is still held here, so this is the view shown before any work has run.
  EXPECT_EQ(Title(), "Checking password");
  RunHeldWork();

  EXPECT_EQ(Title(), "Account deleted");
  EXPECT_FALSE(service_.Account(kDeleteDialogHandle).has_value());
  ASSERT_EQ(deleted_.size(), 1u);
  EXPECT_EQ(deleted_[0], std::make_pair(ann_.Keys.AccountID, std::string(kDeleteDialogHandle)));
  EXPECT_EQ(id_when_deleted_, ann_.Keys.AccountID) << "told before the account view was read again";
  const entities::account::AccountView view = account_->View();
  EXPECT_EQ(view.ID(), 0);
  EXPECT_FALSE(view.Account.Status.SignedIn);
  EXPECT_FALSE(view.Expired) << "a deleted account is not a session that expired";
  EXPECT_FALSE(ResumeOffered());
  // While the result is on screen in the dialog, the shell gets no line; closing the dialog
  // delivers it.
  EXPECT_TRUE(results_.empty());
  Tap("Close");
  EXPECT_EQ(results_, (std::vector<std::string>{"Account deleted"}));
}

TEST_F(DeleteAccountDialog, AWrongPasswordAsksAgainAndDeletesNothing) {
  OpenFromMenu();
  ConfirmWith("not the password at all");
  RunHeldWork();
  // The dialog is back at the password step, drawn anew by OnWrong, and the message sits on the
  // new label.
  EXPECT_EQ(Title(), "Confirm this action");
  ASSERT_NE(dialog_->Problem(), nullptr);
  EXPECT_EQ(dialog_->Problem()->text, testing::kWrongCurrentPassword);
  // The password is proved before the deletion is sent, so a wrong one leaves no DELETE at the
  // service.
  EXPECT_EQ(DeletesSent(), 0u);
  EXPECT_TRUE(service_.Account(kDeleteDialogHandle).has_value());
  EXPECT_TRUE(deleted_.empty());
}

TEST_F(DeleteAccountDialog, ClosingWhileCheckingCancelsTheDeletion) {
  OpenFromMenu();
  ConfirmWith(testing::kSignInRigPassword);
  // Makes sure that the task is queued but has not started, so the cancel below comes before any
  // request.
  ASSERT_EQ(tasks_.Held(), 1u);
  Tap("Cancel");
  EXPECT_FALSE(Shown());
  EXPECT_TRUE(dialog_->Cancelled());
  // The held task still runs, now under a cancelled context, and its settled result gives the
  // owner the line checked below.
  RunHeldWork();
  EXPECT_EQ(DeletesSent(), 0u);
  EXPECT_TRUE(service_.Account(kDeleteDialogHandle).has_value());
  // A record left here would make the panel offer a check for a deletion that was never sent.
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_EQ(results_, (std::vector<std::string>{"Action cancelled. Your account has not changed."}));
}

TEST_F(DeleteAccountDialog, ClosingWhileSendingLetsTheDeletionFinishAndReport) {
  // Holds the answer back once the request has arrived, which gives the test time to close the
  // dialog in the sending phase.
  service_.Inject("DELETE", kDeleteDialogRoute, FakeFaultSpec(FakeFault::kStallBeforeHeader));
  OpenFromMenu();
  ConfirmWith(testing::kSignInRigPassword);
  // The first function runs the deletion; the second acts while its request is held at the route.
  RunHeldAt(kDeleteDialogRoute, [&] { tasks_.RunAll(); }, [&] {
    // Advancing by zero lets posted UI work run without moving the clock, and the frames then draw
    // the new title.
    h_.Loop().Advance(0ms);
    h_.Frames(2);
    EXPECT_EQ(Title(), "Saving the change");
    Tap("Close and check later");
    EXPECT_FALSE(dialog_->Cancelled()) << "a sent deletion is not cancelled";
  });
  // The result is posted to the UI loop, so one more turn is needed before the owner's line
  // appears.
  h_.Loop().Advance(0ms);
  EXPECT_FALSE(service_.Account(kDeleteDialogHandle).has_value());
  EXPECT_EQ(results_, (std::vector<std::string>{"Account deleted"}));
}

TEST_F(DeleteAccountDialog, ALostAnswerIsOfferedForCheckingAndTheCheckSettlesIt) {
  service_.ScriptChange("DELETE", kDeleteDialogRoute, std::nullopt);
  // The service applies the deletion and then drops the answer: the account is gone, but this side
  // cannot know it.
  service_.Inject("DELETE", kDeleteDialogRoute, FakeFaultSpec(FakeFault::kDropAfterCommit));
  OpenFromMenu();
  ConfirmWith(testing::kSignInRigPassword);
  RunHeldWork();
  EXPECT_EQ(Title(), "Result not yet known");
  // The stored record is what a later check works from, so it must survive the lost answer.
  EXPECT_TRUE(StoredRecord().has_value());
  EXPECT_TRUE(ResumeOffered()) << "the panel offers the check once the dialog is closed";

  Tap("Check result");
  EXPECT_EQ(Title(), "Checking the result");
  // The check is background work of its own and is held like the deletion was, hence the second
  // run.
  RunHeldWork();
  EXPECT_EQ(Title(), "Account deleted");
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_FALSE(ResumeOffered());
  Tap("Close");
  EXPECT_EQ(results_, (std::vector<std::string>{"Account deleted"}));
}

// The service can no longer say whether it applied the deletion (a 409 is
// retried twice, so it says so thrice).
void ExpireDeletionAnswer(testing::FakeAccountService& service) {
  service.Inject("DELETE", kDeleteDialogRoute, FakeFaultSpec{FakeFault::kStatus, 409, "operation-expired", "", 3});
}
// Makes the sign-in that follows fail, as it would for a deleted account. This alone does not
// confirm the deletion, and the dialog must not call it accepted.
void RefuseSignInAfterwards(testing::FakeAccountService& service) {
  service.Inject("POST", "/auth/v2/login/start", FakeFaultSpec{FakeFault::kStatus, 401, "credentials-invalid"});
}

// How the dialog reports each ending: accepted only when the service
// confirmed the deletion, an outcome nobody learnt as something to check.
struct DeleteDialogEnding {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::function<void(testing::FakeAccountService&, testing::VanishingKeyringAdapter&)> arrange{};
  bool held_vanish = false;       // the keyring goes away while the deletion request is held
  std::string title;              // the view shown; empty: the dialog closed
  std::vector<std::string> told;  // the owner's lines before the dialog is closed
  bool deleted_told = false;      // OnDeleted ran
  bool deleted_at_service = false;
  bool resume_offered = false;  // once the keyring is back and the account read again
  // GoogleTest prints a failing parameter through this function; otherwise it would show the raw
  // bytes of the struct.
  friend void PrintTo(const DeleteDialogEnding& c, std::ostream* os) { *os << c.name; }
};

class DeleteAccountDialogEnding : public DeleteAccountDialog,
                                  public ::testing::WithParamInterface<DeleteDialogEnding> {};

TEST_P(DeleteAccountDialogEnding, OnlyAConfirmedDeletionIsCalledAccepted) {
  const DeleteDialogEnding& c = GetParam();
  if (c.arrange) c.arrange(service_, *keyring_adapter_);
  OpenFromMenu();
  ConfirmWith(testing::kSignInRigPassword);
  // The keyring leaves after the request was sent and before its answer arrives, so the service
  // confirms a deletion that cannot be forgotten locally.
  if (c.held_vanish) {
    service_.Inject("DELETE", kDeleteDialogRoute, FakeFaultSpec(FakeFault::kStallBeforeHeader));
    RunHeldAt(kDeleteDialogRoute, [&] { tasks_.RunAll(); }, [&] { keyring_adapter_->Vanish(); });
  }
  RunHeldWork();

  // An empty title stands for a closed dialog, so one comparison covers both kinds of ending.
  EXPECT_EQ(Shown() ? Title() : std::string(), c.title);
  EXPECT_EQ(results_, c.told);
  EXPECT_EQ(!deleted_.empty(), c.deleted_told);
  EXPECT_EQ(!service_.Account(kDeleteDialogHandle).has_value(), c.deleted_at_service);
  // The keyring returns before the reload, since the resume offer is judged on a view that could
  // be read in full.
  keyring_adapter_->Return();
  (void)account_->Reload(Context());
  EXPECT_EQ(ResumeOffered(), c.resume_offered);
  EXPECT_TRUE(Library().Keys.Equal(ann_.Keys)) << "the library keeps its protection";
}

// In the first row the outcome is confirmed with a keyring error: Done hides the dialog and tells
// the accepted line. OnDeleted stays silent, because the presenter calls it only for no error or a
// missing account, and the unsettled record keeps the resume offer alive.
INSTANTIATE_TEST_SUITE_P(
    Endings, DeleteAccountDialogEnding,
    ::testing::Values(
        DeleteDialogEnding{.name = "ConfirmedButTheKeyringWentAwayBeforeForgetting",
                           .held_vanish = true,
                           .told = {kDeleteDialogAccepted},
                           .deleted_at_service = true,
                           .resume_offered = true},
        DeleteDialogEnding{.name = "OutcomeUnknownAndTheAccountNoLongerSignsIn",
                           .arrange =
                               [](testing::FakeAccountService& service, testing::VanishingKeyringAdapter&) {
                                 // Three refusals use up the first request and its two retries, so
                                 // the outcome stays open and the sign-in has to give the hint.
                                 ExpireDeletionAnswer(service);
                                 RefuseSignInAfterwards(service);
                               },
                           .title = "Deletion not confirmed"},
        DeleteDialogEnding{.name = "OutcomeUnknownWithTheKeyringGone",
                           .arrange =
                               [](testing::FakeAccountService& service, testing::VanishingKeyringAdapter& keyring) {
                                 ExpireDeletionAnswer(service);
                                 RefuseSignInAfterwards(service);
                                 // Vanishes before the dialog opens; the entry is still offered
                                 // because the view was read in SetUp. The error is a keyring one
                                 // again, but without a confirmation it must lead to a check, not
                                 // to the accepted line.
                                 keyring.Vanish();
                               },
                           .title = "Result not yet known",
                           .resume_offered = true},
        DeleteDialogEnding{.name = "OutcomeUnknownAndTheAccountStillSignsIn",
                           .arrange = [](testing::FakeAccountService& service,
                                         testing::VanishingKeyringAdapter&) { ExpireDeletionAnswer(service); },
                           .title = "Account already changed"}),
    [](const ::testing::TestParamInfo<DeleteDialogEnding>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hollvane::features::delete_account
