// The unlock dialog over the real sign-in chain: the OPAQUE login against
// the fake account service over 127.0.0.1, the key read and the local
// commit into a migrated database and the test session's keyring. What the
// dialog words is what the chain really answers for a wrong password and
// for one the exchange cannot take.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/account/auth_messages.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_login_use_case.h"
#include "core/usecases/account/account_master_key_check_use_case.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "services/desktop/features/unlock_account/unlock_account.h"
#include "testing/account_key_hierarchy.h"
#include "testing/account_sign_in_rig.h"
#include "testing/e2e_fixtures.h"
#include "testing/face_log_recorder.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::unlock_account {
namespace {

// Used both to register the account and to unlock it at the end; the wrong password in the cases
// shares only its tail.
constexpr char kUnlockChainPassword[] = "correct horse battery staple";

// The unlock as a full sign-in of the account's handle.
class UnlockChainSignIn final : public usecases::IAccountUnlockUseCase {
 public:
  explicit UnlockChainSignIn(std::shared_ptr<usecases::IAccountSignInUseCase> sign_in) : sign_in_(std::move(sign_in)) {}
  usecases::AccountInfoOutcome Execute(const Context& ctx, const std::string& password) override {
    // The unlock interface passes only a password, so the handle is fixed to the account that
    // SetUp registers.
    return sign_in_->Execute(ctx, "ann.lee", password);
  }

 private:
  std::shared_ptr<usecases::IAccountSignInUseCase> sign_in_;
};

// Puts the dialog over a registered account that this computer sees as signed in but locked, and
// collects the lines it announces.
class UnlockAccountOverSignIn : public testing::AccountSignInRig {
 protected:
  // The checks compare English wording, and the dialog reads its title when it is constructed, so
  // the texts are loaded before any fixture is built.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    AccountSignInRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Register("ann.lee", kUnlockChainPassword);
    // The ID comes from the service, so the view names the same account that the sign-in will
    // reach. Status.Unlocked is left unset, which is the locked state the failing cases must
    // preserve.
    models::AccountInfo locked;
    locked.ID = service_.Account("ann.lee")->ID;
    locked.Handle = "ann.lee";
    locked.Status.SignedIn = true;
    (void)account_->Set(locked, Error());
    // Built here and not in the member list because chain_.sign_in has to be ready first, which is
    // the job of the rig's SetUp.
    dialog_ = NewUnlockAccount(NewUnlockPresenter(std::make_shared<UnlockChainSignIn>(chain_.sign_in), account_),
                               &h_.Canvas(), log_.logger());
    dialog_->OnResult = [this](const std::string& text) { results_.push_back(text); };
  }

  // Opens the dialog, types the password, confirms and waits for the answer.
  void UnlockWith(const std::string& password) {
    dialog_->Open();
    // Frames are needed before typing, so that the entry is drawn and holds the keyboard focus
    // that Open requested.
    h_.Frames(3);
    h_.Ui().Type(password.c_str());
    h_.Frames(2);
    // Compares what arrived in the entry with what was typed, so a lost character is not mistaken
    // for a wrong password.
    ASSERT_EQ(dialog_->Password()->Text(), password);
    // The rectangle is the one from the last drawn frame; the click goes to its centre.
    const ui::ButtonModel& b = *dialog_->Confirm();
    h_.Click(ImVec2((b.drawn_min.x + b.drawn_max.x) / 2, (b.drawn_min.y + b.drawn_max.y) / 2));
    // The click only queued the unlock. RunAll performs the whole sign-in, and the wait after it
    // lets the UI loop deliver the posted answer to the dialog.
    tasks_.RunAll();
    h_.Wait(std::chrono::milliseconds(1));
  }

  // Declared before dialog_ and therefore destroyed after it, as the dialog keeps a pointer to
  // this harness's canvas.
  testing::KitHarness h_{ImVec2(1000, 800)};
  testing::HeldBackgroundTasks tasks_;
  testing::LogRecorder log_;
  // Made without an account reader: the view changes only through Set, first in SetUp and then by
  // a successful unlock.
  std::shared_ptr<entities::account::AccountPresenter> account_ =
      std::make_shared<entities::account::AccountPresenter>(nullptr);
  std::shared_ptr<UnlockAccount> dialog_;
  std::vector<std::string> results_;
};

TEST_F(UnlockAccountOverSignIn, AWrongOrNonAsciiPasswordIsWordedAsSuchThenTheRightOneUnlocks) {
  struct Case {
    const char* name;
    std::string password;
    const char* shown;
  };
  // The first password is well formed and is refused by the login. The empty one fails on its
  // format but counts as printable, so it gets the same message; the Cyrillic one is not printable
  // and gets the character hint.
  const Case cases[] = {
      {"wrong password", "wrong horse battery", "The password does not fit."},
      {"empty password", "", "The password does not fit."},
      {"non-ASCII password", "пароль-123",
       "Use only Latin letters, digits, spaces and punctuation from the English keyboard."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnlockWith(c.password);
    EXPECT_TRUE(dialog_->Dialog().Visible());
    EXPECT_TRUE(dialog_->Problem().visible);
    EXPECT_EQ(dialog_->Problem().text, c.shown);
    EXPECT_FALSE(account_->View().Account.Status.Unlocked);
    EXPECT_TRUE(results_.empty());
    // Closes the dialog between cases, so the visibility check of the next case concerns its own
    // opening.
    dialog_->Dialog().Hide();
  }
  EXPECT_TRUE(log_.Messages(models::LogLevel::kError).empty()) << "none of them is an unexpected failure";

  // Uses the same dialog and account after three failures, which shows that a refusal leaves
  // nothing behind that blocks a later success.
  UnlockWith(kUnlockChainPassword);
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_TRUE(account_->View().Changeable());
  EXPECT_EQ(results_, std::vector<std::string>{"Account unlocked"});
  // The view alone could be set by the presenter; the granted library shows that the local part of
  // the sign-in ran as well.
  EXPECT_TRUE(library_->Granted());
}

}  // namespace
}  // namespace hollvane::features::unlock_account
