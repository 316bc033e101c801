// The registration presenter over the real registration use case, which
// talks to the fake account service over 127.0.0.1 and commits into a
// migrated database and the test session's keyring.
#include "services/desktop/features/register_account/model/register_presenter.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/data/consts/errors.h"
#include "testing/account_register_rig.h"

namespace hollvane::features::register_account {
namespace {

using testing::FakeFault;
using testing::FakeFaultSpec;

constexpr char kPresenterStartPath[] = "/auth/v2/register/start";

class RegisterPresenterTest : public testing::AccountRegisterRig {
 protected:
  // The base SetUp can skip or fail, but that ends only the base function, so this one has to look
  // at the outcome itself before it uses register_ and strength_.
  void SetUp() override {
    AccountRegisterRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    account_ = std::make_shared<entities::account::AccountPresenter>(nullptr);
    presenter_ = std::make_shared<RegisterPresenter>(register_, strength_, account_);
    // Each call is recorded instead of checked here, so a test can assert both the arguments and
    // that nothing was reported at all.
    presenter_->OnRegistered = [this](int64_t id, const std::string& handle) { registered_.emplace_back(id, handle); };
  }
  // The answers come from the registration itself, so a mismatch error in these tests is never due
  // to mistyped words. The signature is left empty.
  usecases::AccountRegisterForm FormFor(const usecases::AccountRegistration& r) {
    return {"ann.lee", "", testing::kRegisterRigPassword, RightAnswers(r)};
  }

  std::shared_ptr<entities::account::AccountPresenter> account_;
  std::shared_ptr<RegisterPresenter> presenter_;
  std::vector<std::pair<int64_t, std::string>> registered_;
};

TEST_F(RegisterPresenterTest, ARegistrationReachesTheAccountViewAndTheCallback) {
  EXPECT_TRUE(presenter_->Wanted());
  std::shared_ptr<usecases::AccountRegistration> r = register_->Begin();
  // An Error converts to true when it holds a failure, hence ASSERT_FALSE for success.
  ASSERT_FALSE(presenter_->Register(Context(), r, FormFor(*r)));
  const entities::account::AccountView view = account_->View();
  EXPECT_TRUE(view.Account.Status.SignedIn);
  EXPECT_EQ(view.Account.Handle, "ann.lee");
  ASSERT_EQ(registered_.size(), 1u);
  // The id is compared with the one the fake service gave the account, which shows that the
  // callback passes on the service's own id.
  EXPECT_EQ(registered_[0], std::make_pair(service_.Account("ann.lee")->ID, std::string("ann.lee")));
  EXPECT_FALSE(presenter_->Wanted());
}

TEST_F(RegisterPresenterTest, ALostAnswerMarksTheAccountPendingAndNoNewAccountIsOffered) {
  // The fault sits on the finish request, so the client is left not knowing whether the account
  // was made. The request stays unsettled and the pending mark alone must keep Wanted false, since
  // nobody is signed in.
  service_.Inject("POST", "/auth/v2/register/finish", FakeFaultSpec(FakeFault::kDropAfterCommit));
  std::shared_ptr<usecases::AccountRegistration> r = register_->Begin();
  Error err = presenter_->Register(Context(), r, FormFor(*r));
  EXPECT_TRUE(errors::Is(err, consts::ErrRegistrationAnswerUnknown)) << err.Message();
  EXPECT_TRUE(presenter_->Unsettled(*r));
  EXPECT_TRUE(account_->View().Account.Status.Pending);
  EXPECT_FALSE(presenter_->Wanted());
  EXPECT_TRUE(registered_.empty());
}

TEST_F(RegisterPresenterTest, ASecondCreateIsRefusedAndAnAbandonedRegistrationIsForgottenWhenItsCallReturns) {
  // The stalled start request holds the first Register in flight until ReleaseStalls, which makes
  // the overlap below certain instead of a matter of timing.
  service_.Inject("POST", kPresenterStartPath, FakeFaultSpec(FakeFault::kStallBeforeHeader));
  std::shared_ptr<usecases::AccountRegistration> r = register_->Begin();
  const usecases::AccountRegisterForm form = FormFor(*r);
  Error first;
  std::thread running([&] { first = presenter_->Register(Context(), r, form); });
  // Without this wait the main thread's Register could get in first and become the running call.
  ASSERT_TRUE(WaitForRequestTo(kPresenterStartPath));

  // The form holds the right answers, so the mismatch error can come only from the refusal of a
  // second call.
  EXPECT_TRUE(errors::Is(presenter_->Register(Context(), r, form), consts::ErrRecoveryWordsMismatch));
  presenter_->Abandon(r);
  EXPECT_EQ(presenter_->Words(*r).Words.size(), 24u) << "forgotten only once its call returns";
  service_.ReleaseStalls();
  running.join();
  // Abandoning does not fail the running call: it finishes without an error, and only then are the
  // words gone. The join above also makes reading first safe from a race.
  EXPECT_FALSE(first) << first.Message();
  EXPECT_TRUE(presenter_->Words(*r).Words.empty());
  // Abandoned for good: it cannot be sent again.
  EXPECT_TRUE(errors::Is(presenter_->Register(Context(), r, form), consts::ErrRecoveryWordsMismatch));
}

TEST_F(RegisterPresenterTest, AnIdleRegistrationIsForgottenAtOnce) {
  std::shared_ptr<usecases::AccountRegistration> r = register_->Begin();
  presenter_->Abandon(r);
  EXPECT_TRUE(presenter_->Words(*r).Words.empty());
  // Neither Begin nor Abandon talks to the service.
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(RegisterPresenterTest, PasswordsAreRatedWithTheHandleAndTheNormalisedSignature) {
  // The three ratings differ by input: spaces around the handle do no harm, a password equal to
  // the signature once its outer spaces are removed counts as the user's own data, and a
  // five-letter one is too short.
  EXPECT_EQ(presenter_->CheckPassword(testing::kRegisterRigPassword, " ann.lee ", ""), consts::PasswordStrong);
  EXPECT_EQ(presenter_->CheckPassword("Wolfgang Amadeus Mozart", "ann.lee", "  Wolfgang Amadeus Mozart "),
            consts::PasswordOwnData);
  EXPECT_EQ(presenter_->CheckPassword("short", "ann.lee", ""), consts::PasswordTooShort);
}

// The views in which no new account is offered.
struct PresenterViewCase {
  const char* name;
  models::AccountInfo info;
  Error err;
  bool wanted;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // raw bytes of the struct.
  friend void PrintTo(const PresenterViewCase& c, std::ostream* os) { *os << c.name; }
};

class RegisterPresenterWantedTest : public ::testing::TestWithParam<PresenterViewCase> {};

TEST_P(RegisterPresenterWantedTest, OffersANewAccountOnlyWithoutOne) {
  const PresenterViewCase& c = GetParam();
  auto account = std::make_shared<entities::account::AccountPresenter>(nullptr);
  (void)account->Set(c.info, c.err);
  // Null use cases are enough here because the test calls nothing but Wanted, which is answered
  // from the account presenter.
  RegisterPresenter presenter(nullptr, nullptr, account);
  EXPECT_EQ(presenter.Wanted(), c.wanted);
}

// An id above 0 stands for a signed-in account: 7 gives the handle and SignedIn, 0 gives an empty
// handle and neither. Pending is set apart from the id, so a stored request can be shown without
// an account.
models::AccountInfo PresenterInfo(int64_t id, bool pending) {
  models::AccountInfo info;
  info.ID = id;
  info.Handle = id > 0 ? "ann.lee" : "";
  info.Status.SignedIn = id > 0;
  info.Status.Pending = pending;
  return info;
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// free of spaces or punctuation. Only the first case expects an offer; each of the others differs
// from it in one respect that must block it.
INSTANTIATE_TEST_SUITE_P(
    Views, RegisterPresenterWantedTest,
    ::testing::Values(PresenterViewCase{"NoAccount", PresenterInfo(0, false), Error(), true},
                      PresenterViewCase{"SignedIn", PresenterInfo(7, false), Error(), false},
                      PresenterViewCase{"RequestStored", PresenterInfo(0, true), Error(), false},
                      PresenterViewCase{"SessionExpired", PresenterInfo(0, false), consts::ErrSignInRequired, false},
                      PresenterViewCase{"Deleting", PresenterInfo(0, false), consts::ErrAccountDeleting, false}),
    [](const ::testing::TestParamInfo<PresenterViewCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hollvane::features::register_account
