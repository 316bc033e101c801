/*
 * Checks the unlock dialog without a service: a scripted use case answers the unlock, and the
 * dialog is typed into and clicked through drawn frames. A submitted unlock stays in the held task
 * queue until the test runs it, which leaves room to look at the working state or to close the
 * dialog first. The answer then needs a turn of the UI loop to arrive. Separate tests cover when
 * the entry is offered and which message each error gets.
 */
#include "services/desktop/features/unlock_account/unlock_account.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/bytes.h"
#include "testing/face_log_recorder.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::unlock_account {
namespace {

using entities::account::AccountPresenter;
using entities::account::AccountView;

// The one password the scripted unlock accepts; other well-formed ones get the login's refusal.
constexpr char kUnlockRightPassword[] = "correct horse battery staple";

// The starting state of the tests: signed in, no error, keys locked because Unlocked is left
// unset. This is the state in which the entry is offered, so a case needs to change just one thing
// to show what hides it.
models::AccountInfo LockedAccount() {
  models::AccountInfo info;
  info.ID = 7;
  info.Handle = "ann.lee";
  info.PublicKey = models::Bytes(32, 5);
  info.KeyVersion = {1, 1};
  info.Status.SignedIn = true;
  info.Status.Kept = true;
  return info;
}

// The unlock as the sign-in chain answers it: the password goes through the
// real OPAQUE client's start, so a password the exchange cannot take fails
// with the client's own format error; a well-formed wrong one gets the
// login's refusal, wrapped on the way up as the chain does.
class ScriptedAccountUnlock final : public usecases::IAccountUnlockUseCase {
 public:
  ScriptedAccountUnlock() {
    // Execute calls only LoginStart on this client, so no answer from the address below is ever
    // used.
    adapters::opaque::OpaqueStretchOptions stretch;
    stretch.Params = {64, 1, 1};
    opaque_ = adapters::opaque::NewOpaqueClientAdapter("http://127.0.0.1:9", adapters::NewAsyncAdapter(), stretch)
                  .value();
  }
  usecases::AccountInfoOutcome Execute(const Context&, const std::string& password) override {
    {
      // The call may come from another thread than the test's. The lock covers just the push and
      // is released before the exchange.
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before anything can fail, so refused attempts and scripted failures are counted
      // too.
      passwords.push_back(password);
    }
    // Comes before the exchange, so a scripted error is returned even for the right password.
    if (fail) return {LockedAccount(), fail};
    auto started = opaque_->LoginStart("ann.lee", models::TextBytes(password));
    if (!started.ok()) return {LockedAccount(), errors::Wrap(started.error(), "sign in")};
    // The login goes no further than its start, so the state it returned is cleared here.
    started.value().first->Clear();
    if (password != kUnlockRightPassword) {
      return {LockedAccount(), errors::Wrap(consts::ErrOpaqueCredentialsInvalid, "sign in")};
    }
    // The only path that returns unlocked keys; the failing ones above return the locked account
    // beside their error.
    models::AccountInfo info = LockedAccount();
    info.Status.Unlocked = true;
    return {info, Error()};
  }

  std::vector<std::string> passwords;
  Error fail;  // answered instead of the exchange when set

 private:
  std::mutex mu_;
  std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque_;
};

// An account read that answers the locked account and, while it reads,
// runs a probe of the view.
class UnlockProbingRead final : public usecases::IAccountReadUseCase {
 public:
  usecases::AccountInfoOutcome Execute(const Context&) override {
    // Runs inside the read, the one moment at which the presenter above it can be seen loading.
    if (during) during();
    return {LockedAccount(), Error()};
  }
  std::function<void()> during;
  // Starts as true, so the test also fails if the probe never runs.
  bool wanted_while_loading = true;
};

// The centre of the rectangle the button was last drawn in; a frame must have been drawn since the
// button was made, or the click lands elsewhere.
ImVec2 UnlockCentre(const ui::ButtonModel& b) {
  return ImVec2((b.drawn_min.x + b.drawn_max.x) / 2, (b.drawn_min.y + b.drawn_max.y) / 2);
}

// Holds one dialog over the scripted unlock and an account view that starts locked. A typical test
// opens the dialog, draws frames, calls SubmitWith and then FinishUnlock.
class UnlockAccountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    (void)account_->Set(LockedAccount(), Error());
    dialog_->OnResult = [this](const std::string& text) { results_.push_back(text); };
    h_.Frames(2);
  }

  // Types the password into the focused entry and clicks the confirm button.
  void SubmitWith(const std::string& password) {
    // Typing goes to whatever holds the focus, so this relies on Open having focused the entry and
    // on frames having been drawn since.
    ASSERT_TRUE(dialog_->Password()->Focused());
    h_.Ui().Type(password.c_str());
    h_.Frames(2);
    ASSERT_EQ(dialog_->Password()->Text(), password);
    // The click submits, but the unlock stays held until FinishUnlock. Tests use the gap to check
    // the disabled button or to close the dialog.
    h_.Click(UnlockCentre(*dialog_->Confirm()));
  }
  void FinishUnlock() {
    // The order matters: running the task posts the answer, and the wait then lets the UI loop
    // hand it to the dialog.
    tasks_.RunAll();
    h_.Wait(std::chrono::milliseconds(1));
  }
  size_t UnlockErrorsLogged() const {
    size_t n = 0;
    // The comparison adds 1 or 0, so errors logged under another message are not counted.
    for (const std::string& m : log_.Messages(models::LogLevel::kError)) n += m == "unlock account";
    return n;
  }
  std::vector<std::string> ActionTexts() {
    std::vector<std::string> out;
    for (const auto& b : dialog_->Dialog().Buttons()) out.push_back(b->text);
    return out;
  }

  // The dialog's initializer below uses the canvas, the log, the unlock and the account, so those
  // members must stay declared before it. Destruction runs the other way, so the dialog goes
  // first.
  testing::KitHarness h_{ImVec2(1000, 800)};
  testing::HeldBackgroundTasks tasks_;
  testing::LogRecorder log_;
  std::shared_ptr<ScriptedAccountUnlock> unlock_ = std::make_shared<ScriptedAccountUnlock>();
  // Has no reader behind it, so the view holds exactly what Set gave it.
  std::shared_ptr<AccountPresenter> account_ = std::make_shared<AccountPresenter>(nullptr);
  std::shared_ptr<UnlockAccount> dialog_ =
      NewUnlockAccount(NewUnlockPresenter(unlock_, account_), &h_.Canvas(), log_.logger());
  std::vector<std::string> results_;
};

TEST_F(UnlockAccountTest, IsOfferedOnlyForAnUsableAccountWhoseKeysAreLockedHere) {
  struct Case {
    const char* name;
    models::AccountInfo info;
    Error err;
    bool wanted;
  };
  // Applies one change to a fresh locked account, so no case inherits the change of another.
  auto with = [](auto change) {
    models::AccountInfo info = LockedAccount();
    change(info);
    return info;
  };
  // Several rows keep the locked, signed-in account and add only an error: the error alone must be
  // enough to hide the entry, even though the account data would allow it.
  const std::vector<Case> cases = {
      {"signed in, keys locked", LockedAccount(), Error(), true},
      {"keys already unlocked", with([](auto& i) { i.Status.Unlocked = true; }), Error(), false},
      {"signed out", models::AccountInfo{}, Error(), false},
      {"no account yet", with([](auto& i) { i.ID = 0; }), Error(), false},
      {"offline", with([](auto& i) { i.ID = 0; }), errors::New("connection refused"), false},
      {"locally failed", LockedAccount(), errors::New("disk I/O error"), false},
      {"expired", LockedAccount(), consts::ErrSignInRequired, false},
      {"pending", LockedAccount(), consts::ErrRegistrationAnswerUnknown, false},
      {"blocked", LockedAccount(), consts::ErrNetworkBlockedByVersion, false},
      {"deleting", LockedAccount(), consts::ErrAccountDeleting, false},
      {"key epoch mismatch", with([](auto& i) { i.Status.EpochMismatch = true; }), Error(), false},
      {"retry after", LockedAccount(), errors::Make(consts::SessionsRevokingError{30}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)account_->Set(c.info, c.err);
    // Asks a new presenter and the dialog's own one about the same view; both must agree because
    // the answer is computed at each call and not stored.
    EXPECT_EQ(NewUnlockPresenter(unlock_, account_)->Wanted(), c.wanted);
    const std::vector<ui::MenuItem> items = dialog_->MenuItems();
    ASSERT_EQ(items.size(), c.wanted ? 1u : 0u);
    if (c.wanted) {
      EXPECT_EQ(items[0].label, "Unlock the account…");
    }
  }

  // While a read is under way the view is loading: asked from inside the read.
  auto reader = std::make_shared<UnlockProbingRead>();
  // A second account presenter is needed because account_ has no reader and so cannot be caught in
  // the middle of a read.
  auto reading = std::make_shared<AccountPresenter>(reader);
  (void)reading->Set(LockedAccount(), Error());
  auto presenter = NewUnlockPresenter(unlock_, reading);
  // Set after the presenter exists, since the probe asks it. The answer is stored and checked once
  // the read is over.
  reader->during = [&] { reader->wanted_while_loading = presenter->Wanted(); };
  (void)reading->Reload(Context::Background());
  EXPECT_FALSE(reader->wanted_while_loading) << "loading";
  EXPECT_TRUE(presenter->Wanted()) << "read done: signed in, keys locked";
}

TEST_F(UnlockAccountTest, EachFailureGetsItsMessage) {
  auto opaque =
      adapters::opaque::NewOpaqueClientAdapter("http://127.0.0.1:9", adapters::NewAsyncAdapter()).value();
  // Takes the error from the real client instead of building it by hand, so the table follows what
  // the client really answers. EXPECT is used because ASSERT cannot stand in a lambda that returns
  // a value; an unexpected success gives an empty error.
  auto format_error_of = [&](const std::string& password) {
    auto started = opaque->LoginStart("ann.lee", models::TextBytes(password));
    EXPECT_FALSE(started.ok()) << password;
    return started.ok() ? Error() : errors::Wrap(started.error(), "sign in");
  };
  struct Case {
    const char* name;
    Error err;
    bool printable;
    const char* key;
  };
  // The flag in each row must fit its password: "tab\there" contains 0x09 and is therefore not
  // printable, while the empty password and the 129 letters, one byte over the limit, are. The
  // last row joins two errors that both have a message; the password rule is tested before the
  // deletion rule, so it wins.
  const std::vector<Case> cases = {
      {"unlock character check", errors::Wrap(consts::ErrEncryptionPasswordCharacters, "open"), true,
       "password_ascii_only"},
      {"OPAQUE refuses a non-ASCII password", format_error_of("пароль"), false, "password_ascii_only"},
      {"OPAQUE refuses a control character", format_error_of("tab\there"), false, "password_ascii_only"},
      {"password wrap did not open", consts::ErrEncryptionPasswordWrong, true, "unlock_password_wrong"},
      {"OPAQUE login refused the password", errors::Wrap(consts::ErrOpaqueCredentialsInvalid, "sign in"), true,
       "unlock_password_wrong"},
      {"OPAQUE refuses an empty password", format_error_of(""), true, "unlock_password_wrong"},
      {"OPAQUE refuses a password over 128 bytes", format_error_of(std::string(129, 'a')), true,
       "unlock_password_wrong"},
      {"epoch rollback", errors::Wrap(consts::ErrMasterKeyEpochRollback, "check"), true, "unlock_keys_inconsistent"},
      {"wraps do not belong together", consts::ErrKeyWrapsMismatch, true, "unlock_keys_inconsistent"},
      {"newer key format", errors::Make(consts::FormatError{"password wrap", "version", true}), true,
       "unlock_newer_version"},
      {"damaged key format", errors::Make(consts::FormatError{"password wrap", "length", false}), true,
       "account_request_failed"},
      {"account deleting", errors::Wrap(consts::ErrAccountDeleting, "read"), true, "account_deleting"},
      {"OPAQUE refuses the handle", errors::Make(consts::OpaqueFormatError{"handle"}), true,
       "account_request_failed"},
      {"network", errors::New("connection refused"), true, "account_request_failed"},
      {"first rule wins through a join",
       errors::Join(consts::ErrAccountDeleting, consts::ErrOpaqueCredentialsInvalid), true, "unlock_password_wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnlockProblemKey(c.err, c.printable), c.key);
  }
}

TEST_F(UnlockAccountTest, OpensWithTheBannerThePasswordFieldAndItsActions) {
  dialog_->Open();
  // The focus and the button positions checked and clicked below exist only after frames have been
  // drawn.
  h_.Frames(3);
  EXPECT_TRUE(dialog_->Dialog().Visible());
  EXPECT_EQ(dialog_->Dialog().Title(), "Unlock on this computer");
  EXPECT_FALSE(dialog_->Dialog().HasCloseControl());
  EXPECT_TRUE(dialog_->Password()->Password());
  EXPECT_EQ(dialog_->Password()->Placeholder, "Password");
  EXPECT_TRUE(dialog_->Password()->Focused());
  EXPECT_EQ(ActionTexts(), (std::vector<std::string>{"Cancel", "Unlock"})) << "no OnForgot: two actions";
  EXPECT_EQ(dialog_->Confirm()->importance, ui::Importance::High);
  EXPECT_FALSE(dialog_->Problem().visible);

  // The dialog replaces the dismiss handler with an empty one, so the key must change nothing.
  h_.Escape();
  EXPECT_TRUE(dialog_->Dialog().Visible()) << "Escape does not reach this dialog";
  h_.Click(UnlockCentre(*dialog_->Dialog().Buttons().at(0)));
  EXPECT_FALSE(dialog_->Dialog().Visible());

  int forgot = 0;
  // Must be set before Open, which decides there whether to add the third button.
  dialog_->OnForgot = [&] { ++forgot; };
  dialog_->Open();
  h_.Frames(3);
  EXPECT_EQ(ActionTexts(), (std::vector<std::string>{"Cancel", "Forgot the password?", "Unlock"}));
  // Index 1 is the forgot action only while OnForgot is set; with two actions the same index would
  // be the confirm button.
  h_.Click(UnlockCentre(*dialog_->Dialog().Buttons().at(1)));
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_EQ(forgot, 1);
  // Opening, cancelling and the forgot action must not start an unlock.
  EXPECT_TRUE(unlock_->passwords.empty());
}

TEST_F(UnlockAccountTest, AFailedUnlockKeepsTheDialogWithItsMessageAndAnnouncesNothing) {
  struct Case {
    const char* name;
    std::string password;
    Error fail;
    const char* shown;
    bool logged;
  };
  // The last row uses the right password, so its failure can come only from the scripted error. It
  // is also the only row that ends in the catch-all message and therefore the only one logged.
  const std::vector<Case> cases = {
      {"empty password", "", Error(), "The password does not fit.", false},
      {"wrong password", "wrong horse", Error(), "The password does not fit.", false},
      {"non-ASCII password", "пароль-123", Error(),
       "Use only Latin letters, digits, spaces and punctuation from the English keyboard.", false},
      {"service unreachable", kUnlockRightPassword, errors::New("connection refused"),
       "Could not reach Hollvane. Please try again later.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlock_->fail = c.fail;
    unlock_->passwords.clear();
    // The log keeps growing over the loop, so each case compares with the count from before its
    // own attempt.
    const size_t logged_before = UnlockErrorsLogged();
    const AccountView before = account_->View();
    dialog_->Open();
    h_.Frames(3);
    SubmitWith(c.password);
    // Checked while the task is still held; after FinishUnlock the flag and the button are back to
    // normal.
    EXPECT_TRUE(dialog_->Working());
    EXPECT_TRUE(dialog_->Confirm()->disabled) << "the disabled button guards against a second submit";
    FinishUnlock();
    EXPECT_EQ(unlock_->passwords, std::vector<std::string>{c.password}) << "sent unchanged, an empty one too";
    EXPECT_TRUE(dialog_->Dialog().Visible());
    EXPECT_FALSE(dialog_->Confirm()->disabled);
    EXPECT_TRUE(dialog_->Problem().visible);
    EXPECT_EQ(dialog_->Problem().text, c.shown);
    // Has to be checked before the Cancel click below, which wipes the entry.
    EXPECT_EQ(dialog_->Password()->Text(), c.password) << "kept for another try";
    EXPECT_TRUE(results_.empty());
    EXPECT_EQ(account_->View(), before);
    EXPECT_EQ(UnlockErrorsLogged(), logged_before + (c.logged ? 1 : 0));
    h_.Click(UnlockCentre(*dialog_->Dialog().Buttons().at(0)));
    EXPECT_EQ(dialog_->Password()->Text(), "") << "wiped when the dialog closes";
  }
}

TEST_F(UnlockAccountTest, ASuccessClosesUpdatesTheViewAndAnnounces) {
  dialog_->Open();
  h_.Frames(3);
  SubmitWith(kUnlockRightPassword);
  FinishUnlock();
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_TRUE(account_->View().Account.Status.Unlocked);
  // Stronger than the unlocked flag alone: the view as a whole must now allow changes to the
  // account.
  EXPECT_TRUE(account_->View().Changeable());
  EXPECT_EQ(results_, std::vector<std::string>{"Account unlocked"});
  EXPECT_TRUE(dialog_->MenuItems().empty()) << "unlocked: no longer offered";
}

TEST_F(UnlockAccountTest, ASuccessAfterTheDialogWasClosedIsStillApplied) {
  dialog_->Open();
  h_.Frames(3);
  SubmitWith(kUnlockRightPassword);
  // Cancel is clicked while the unlock is still held, so the answer arrives at a closed dialog.
  // The dialog was not opened again, so its opening number still matches.
  h_.Click(UnlockCentre(*dialog_->Dialog().Buttons().at(0)));
  ASSERT_FALSE(dialog_->Dialog().Visible());
  FinishUnlock();
  EXPECT_TRUE(account_->View().Account.Status.Unlocked);
  EXPECT_EQ(results_, std::vector<std::string>{"Account unlocked"});

  // A late failure is dropped with its closed dialog.
  (void)account_->Set(LockedAccount(), Error());
  // The first half left its announcement here; it is removed so that the final check speaks only
  // of the late failure. The view was set back to locked for the same reason.
  results_.clear();
  dialog_->Open();
  h_.Frames(3);
  SubmitWith("wrong horse");
  h_.Click(UnlockCentre(*dialog_->Dialog().Buttons().at(0)));
  // The refusal reaches a dialog that is no longer visible, so no message is shown and nothing is
  // announced.
  FinishUnlock();
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_TRUE(results_.empty());
}

}  // namespace
}  // namespace hollvane::features::unlock_account
