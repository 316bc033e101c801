/*
 * Drives the sign-out feature the way a user would, through its menu items and confirmation
 * dialog, with scripted doubles in place of the account read, the sign-out and the session
 * revocation. One AccountPresenter is shared by the fixture and the feature, so a test sets the
 * account state there and reads the effect of a sign-out from the same place. Background work is
 * held until a test runs it, and the feature's callbacks append to one event list, which makes
 * both their content and their order checkable.
 */
#include "services/desktop/features/sign_out/sign_out.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/account_screen_doubles.h"
#include "testing/face_log_recorder.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::sign_out {
namespace {

using entities::account::AccountPresenter;
using testing::SignedInAccountInfo;

// An account read that answers the signed-in account and, while it reads,
// runs a probe of the screen.
class SignOutProbingRead final : public usecases::IAccountReadUseCase {
 public:
  // The probe runs before the answer is returned, so whatever it looks at is seen in the middle of
  // a reload.
  usecases::AccountInfoOutcome Execute(const Context&) override {
    if (during) during();
    return {SignedInAccountInfo(7, "ann.lee", true), Error()};
  }
  // May stay empty; the read then only answers.
  std::function<void()> during;
};

// The midpoint of the rectangle the button was last drawn in: corners (100, 40) and (180, 70) give
// (140, 55). The button must have been drawn before this is asked.
ImVec2 SignOutButtonCentre(const ui::ButtonModel& b) {
  return ImVec2((b.drawn_min.x + b.drawn_max.x) / 2, (b.drawn_min.y + b.drawn_max.y) / 2);
}

class SignOutTest : public ::testing::Test {
 protected:
  // The tests compare labels and messages literally, so the language is fixed before the first of
  // them.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    // The read gives the same account that is set on the next line, so a reload during a test
    // finds it still signed in.
    read_->Answer({SignedInAccountInfo(7, "ann.lee", true), Error()});
    (void)account_->Set(SignedInAccountInfo(7, "ann.lee", true), Error());
    // Both callbacks write to one list, so a test can tell that the result came before the
    // signed-out notice.
    feature_->OnResult = [this](const std::string& text) { events_.push_back("result " + text); };
    feature_->OnSignedOut = [this] { events_.push_back("signed out"); };
    h_.Frames(2);
  }

  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    for (const ui::MenuItem& item : feature_->MenuItems()) out.push_back(item.label);
    return out;
  }
  // Counts exact matches at error level; each comparison adds 0 or 1. The log keeps growing over
  // the cases of a table, so callers compare a count taken before with one taken after.
  size_t LoggedAs(const std::string& message) const {
    size_t n = 0;
    for (const std::string& m : log_.Messages(models::LogLevel::kError)) n += m == message;
    return n;
  }
  // Opens the confirmation through the menu item and clicks its button.
  void ChooseAndConfirm(size_t item, const std::string& button) {
    std::vector<ui::MenuItem> items = feature_->MenuItems();
    // A failed ASSERT leaves only this helper, not the test that called it; callers still check
    // the events themselves.
    ASSERT_LT(item, items.size());
    items[item].action();
    // The dialog needs frames to be drawn before its button has a rectangle to click.
    h_.Frames(3);
    ASSERT_NE(feature_->Dialog(), nullptr);
    ASSERT_TRUE(feature_->Dialog()->Visible());
    const ui::ModalButton* confirm = nullptr;
    for (const ui::ModalButton& b : feature_->Dialog()->Buttons()) {
      if (b->text == button) confirm = &b;
    }
    ASSERT_NE(confirm, nullptr) << button;
    h_.Click(SignOutButtonCentre(**confirm));
    // The dialog closes on the click itself, while the work is still held, so closing does not
    // depend on the outcome.
    EXPECT_FALSE(feature_->Dialog()->Visible());
    // Callers read the events right after this returns, so the held work and the handling of its
    // result both have to happen here.
    tasks_.RunAll();
    h_.Wait(std::chrono::milliseconds(1));
  }

  // The order of these members matters: the initializer of feature_ uses the harness, the log and
  // the doubles declared above it, and destruction in reverse lets go of the feature before the
  // canvas it was given.
  testing::KitHarness h_{ImVec2(1000, 800)};
  testing::HeldBackgroundTasks tasks_;
  testing::LogRecorder log_;
  std::shared_ptr<testing::ScriptedAccountRead> read_ = std::make_shared<testing::ScriptedAccountRead>();
  std::shared_ptr<testing::ScriptedSignOut> signer_ = std::make_shared<testing::ScriptedSignOut>();
  std::shared_ptr<testing::ScriptedSessionsRevoke> revoker_ = std::make_shared<testing::ScriptedSessionsRevoke>();
  std::shared_ptr<AccountPresenter> account_ = std::make_shared<AccountPresenter>(read_);
  std::shared_ptr<SignOut> feature_ =
      NewSignOut(std::make_shared<SignOutPresenter>(signer_, revoker_, account_), &h_.Canvas(), log_.logger());
  std::vector<std::string> events_;
};

// Sets each account state on the shared presenter and compares the whole menu, so a missing, extra
// or reordered entry fails.
TEST_F(SignOutTest, OffersSignOutForASignedInViewAndEverywhereOnlyWhileReachable) {
  struct Case {
    const char* name;
    models::AccountInfo info;
    Error err;
    std::vector<std::string> labels;
  };
  // The order counts here and in the other tests, which pick sign-out by index 0 and sign-out
  // everywhere by index 1.
  const std::vector<std::string> both = {"Sign out", "Sign out on every computer…"};
  const std::vector<std::string> here = {"Sign out"};
  // Starts from the ordinary signed-in account and changes one field, so the row's result can be
  // put down to that field.
  auto with = [](auto change) {
    models::AccountInfo info = SignedInAccountInfo(7, "ann.lee", false);
    change(info);
    return info;
  };
  // Whether the keys are open makes no difference. An error beside a signed-in account takes away
  // only the everywhere entry; only the signed-out row loses both.
  const Case cases[] = {
      {"signed in, keys locked here", SignedInAccountInfo(7, "ann.lee", false), Error(), both},
      {"signed in, keys open", SignedInAccountInfo(7, "ann.lee", true), Error(), both},
      {"signed out", models::AccountInfo{}, Error(), {}},
      {"no account identifier", with([](auto& i) { i.ID = 0; }), Error(), here},
      {"offline", SignedInAccountInfo(7, "ann.lee", true), errors::New("connection refused"), here},
      {"pending", SignedInAccountInfo(7, "ann.lee", true), consts::ErrRegistrationAnswerUnknown, here},
      {"deleting", SignedInAccountInfo(7, "ann.lee", true), consts::ErrAccountDeleting, here},
      {"blocked", SignedInAccountInfo(7, "ann.lee", true), consts::ErrNetworkBlockedByVersion, here},
      {"key epoch mismatch", with([](auto& i) { i.Status.EpochMismatch = true; }), Error(), here},
      {"sessions being revoked", SignedInAccountInfo(7, "ann.lee", true),
       errors::Make(consts::SessionsRevokingError{30}), here},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)account_->Set(c.info, c.err);
    EXPECT_EQ(Labels(), c.labels);
  }

  // Asked while the account is being read again.
  auto reader = std::make_shared<SignOutProbingRead>();
  // A presenter of its own, so the reload does not count as a read of the fixture's account.
  auto reading = std::make_shared<AccountPresenter>(reader);
  (void)reading->Set(SignedInAccountInfo(7, "ann.lee", true), Error());
  auto loading = NewSignOut(std::make_shared<SignOutPresenter>(signer_, revoker_, reading), &h_.Canvas(),
                            log_.logger());
  std::vector<std::string> while_loading;
  // The lambda refers to locals of this test and is run by the Reload below, within their
  // lifetime.
  reader->during = [&] {
    for (const ui::MenuItem& item : loading->MenuItems()) while_loading.push_back(item.label);
  };
  (void)reading->Reload(Context::Background());
  // Exactly one label also proves that the probe ran once: no run would leave the list empty, a
  // second would add another label.
  EXPECT_EQ(while_loading, here) << "loading";

  // The account is set to a state that offers both entries in the table above, so an empty menu
  // can come only from the null use cases.
  auto without = NewSignOut(std::make_shared<SignOutPresenter>(nullptr, nullptr, account_), &h_.Canvas(),
                            log_.logger());
  (void)account_->Set(SignedInAccountInfo(7, "ann.lee", true), Error());
  EXPECT_TRUE(without->MenuItems().empty()) << "a build without the account";
}

TEST_F(SignOutTest, EachSignOutOutcomeIsToldAndOnlyASignedOutComputerIsLocked) {
  struct Case {
    const char* name;
    bool everywhere;
    Error err;
    // Null where the wording is not fixed here; any message that is not empty then passes.
    const char* text;
    bool signed_out;
    bool reloaded;
  };
  const Error db_failure = errors::New("disk I/O error");
  // Being signed out is not the same as having no error: an uncleared keychain or an unconfirmed
  // revocation still locks this computer, while a failed local write does not.
  const Case cases[] = {
      {"here: done", false, Error(), "Signed out", true, false},
      {"here: keychain not cleared", false, errors::Wrap(consts::ErrKeyringUnavailable, "delete session"),
       "Signed out, but the system keychain could not be cleared.", true, false},
      {"here: the service did not confirm", false,
       errors::Join(consts::ErrSessionRevocationUnconfirmed, errors::New("connection refused")),
       "You signed out on this computer. The server could not confirm session revocation.", true, false},
      {"here: a local write failed", false, db_failure,
       "Local sign-out could not be fully saved. Please try signing out again.", false, true},
      {"everywhere: done", true, Error(), "Signed out on every computer", true, false},
      {"everywhere: keychain not cleared", true, consts::ErrKeyringUnavailable,
       "Server sessions were revoked, but the system keychain could not be cleared.", true, false},
      {"everywhere: account being deleted", true, consts::ErrAccountDeleting, nullptr, false, true},
      {"everywhere: account gone", true, consts::ErrAccountMissing, nullptr, false, true},
      {"everywhere: no network", true, errors::New("connection refused"), nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    (void)account_->Set(SignedInAccountInfo(7, "ann.lee", true), Error());
    // Both doubles get the same answer, and the run totals at the end show that each choice
    // reached its own one.
    signer_->Answer(c.err);
    revoker_->Answer(c.err);
    // The doubles and the log live through the whole table, so each case is judged by the
    // difference from these counts.
    const int reads = read_->runs;
    const size_t logged = LoggedAs(c.everywhere ? "sign out everywhere" : "sign out");
    ChooseAndConfirm(c.everywhere ? 1 : 0, c.everywhere ? "Sign out everywhere" : "Sign out");

    ASSERT_FALSE(events_.empty());
    // A search from the end limited to position 0 finds the text only as a prefix.
    EXPECT_EQ(events_[0].rfind("result ", 0), 0u) << events_[0];
    if (c.text != nullptr) {
      EXPECT_EQ(events_[0], std::string("result ") + c.text);
    } else {
      EXPECT_NE(events_[0], "result ") << "a key-change message";
    }
    // A signed-out case needs exactly two events, the message first; a lone message makes the left
    // side false.
    EXPECT_EQ(events_.size() == 2 && events_[1] == "signed out", c.signed_out);
    EXPECT_EQ(read_->runs - reads, c.reloaded ? 1 : 0);
    const entities::account::AccountView view = account_->View();
    if (c.signed_out) {
      EXPECT_FALSE(view.Account.Status.SignedIn);
      EXPECT_EQ(view.Account.ID, 0);
      EXPECT_TRUE(view.Account.Handle.empty());
      EXPECT_FALSE(view.Loading || view.Expired || view.Failed || view.Offline || view.LocalFailed);
    } else if (!c.reloaded) {
      // Reached by the case without network alone: nothing changed and nothing was read again.
      EXPECT_EQ(view.Account.ID, 7) << "the view stays as it was";
    }
    // Signing out here logs each failure once and success not at all. Of the everywhere cases only
    // the keychain one has its log count checked.
    if (!c.everywhere || errors::Is(c.err, consts::ErrKeyringUnavailable)) {
      EXPECT_EQ(LoggedAs(c.everywhere ? "sign out everywhere" : "sign out") - logged, c.err ? 1u : 0u);
    }
  }
  // Four rows sign out here and five everywhere, one run each.
  EXPECT_EQ(signer_->runs, 4);
  EXPECT_EQ(revoker_->runs, 5);
}

// Calls the presenter directly, without menu or dialog, to see what is left of the account in the
// view. The handle survives only beside an unfinished operation, and the Pending and Kept flags
// come through unchanged.
TEST_F(SignOutTest, AnUnfinishedOperationKeepsTheHandleAndTheKeychainNoteAfterSigningOut) {
  struct Case {
    const char* name;
    bool pending;
    bool kept;
    const char* handle;
  };
  const Case cases[] = {
      {"nothing unfinished", false, true, ""},
      {"an unfinished operation", true, true, "ann.lee"},
      {"keychain unavailable", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::AccountInfo info = SignedInAccountInfo(7, "ann.lee", true);
    info.Status.Pending = c.pending;
    info.Status.Kept = c.kept;
    // Filled in so that its removal can be seen.
    info.Status.Signature = "Anna K.";
    (void)account_->Set(info, Error());
    SignOutPresenter presenter(signer_, revoker_, account_);
    EXPECT_FALSE(presenter.SignOut(Context::Background()));
    const models::AccountInfo out = account_->View().Account;
    EXPECT_EQ(out.Handle, c.handle);
    EXPECT_EQ(out.Status.Pending, c.pending);
    EXPECT_EQ(out.Status.Kept, c.kept);
    EXPECT_FALSE(out.Status.SignedIn);
    EXPECT_TRUE(out.Status.Signature.empty());
    EXPECT_TRUE(out.PublicKey.empty());
  }
}

TEST_F(SignOutTest, CancellingOrEscapingEitherConfirmationStartsNothing) {
  for (size_t item : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(item);
    // Indexing without a check relies on the account from SetUp, which offers both entries.
    feature_->MenuItems()[item].action();
    h_.Frames(3);
    ASSERT_TRUE(feature_->Dialog()->Visible());
    EXPECT_EQ(feature_->Dialog()->Title(), item == 0 ? "Sign out on this computer?" : "Sign out on every computer?");
    // The first button is the one that cancels.
    h_.Click(SignOutButtonCentre(*feature_->Dialog()->Buttons().front()));
    EXPECT_FALSE(feature_->Dialog()->Visible());

    feature_->MenuItems()[item].action();
    h_.Frames(3);
    ASSERT_TRUE(feature_->Dialog()->Visible());
    h_.Escape();
    EXPECT_FALSE(feature_->Dialog()->Visible());
  }
  // Work would be held rather than run, so the run counts alone could not show that nothing was
  // started.
  EXPECT_EQ(tasks_.Held(), 0u);
  EXPECT_EQ(signer_->runs + revoker_->runs, 0);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(account_->View().Account.Status.SignedIn);
}

}  // namespace
}  // namespace hollvane::features::sign_out
