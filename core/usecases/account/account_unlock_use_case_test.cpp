// The automatic sign-in after a library unlock and the account unlock, end
// to end: the fake account service over real sockets, a migrated library
// database, the real keyring of the test session and the built sign-in
// chain. Each refusal is checked for sending nothing and storing nothing.
#include "core/usecases/account/account_unlock_use_case.h"

#include <gtest/gtest.h>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/consts/errors.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_login_use_case.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "testing/account_key_hierarchy.h"
#include "testing/account_sign_in_rig.h"
#include "testing/account_session_rig.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::usecases {
namespace {

// Default for Register and UnlockLibraryAgain, so a test that names no password protects the
// account and the library with the same one.
constexpr char kAutoPassword[] = "correct horse battery staple";

// What this computer holds of an account.
struct AutoSignInLocal {
  std::optional<models::AuthSession> session;
  std::string native_handle;
  std::string library_mode;
  // Compared before and after a refusal, so a refused sign-in that moved the client generation
  // fails the test even when nothing else changed.
  int64_t client_generation = 0;
  // The defaulted comparison covers all four fields, which lets a test check that nothing was
  // stored with a single equality.
  friend bool operator==(const AutoSignInLocal&, const AutoSignInLocal&) = default;
};

class AccountUnlockTest : public testing::AccountSignInRig {
 protected:
  void SetUp() override {
    AccountSignInRig::SetUp();
    // A fatal failure or a skip in the rig's SetUp returns from that function alone, so it has to
    // be checked here before chain_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Both parts come from the rig's chain_, so the use cases built below finish in the same
    // sign-in chain that a direct call to sign_in_ runs.
    complete_ = chain_.complete;
    sign_in_ = chain_.sign_in;
    auto_ = std::make_shared<AccountAutoSignInUseCase>(gate_, client_, state_, library_, login_, complete_);
    unlock_ = std::make_shared<AccountUnlockUseCase>(keyring_, auth_, sign_in_);
  }

  // Hides the rig's Register to add the default password. The qualified call in the body keeps it
  // from calling itself.
  testing::AccountKeyHierarchy Register(const std::string& handle, const std::string& password = kAutoPassword) {
    return AccountSignInRig::Register(handle, password);
  }

  // The library as the next run finds it after `keys` protected it: locked
  // until the password unlock, which runs here.
  void UnlockLibraryAgain(const std::string& password = kAutoPassword) {
    // Drops any grant left by an earlier sign-in; otherwise the Granted check at the end could
    // pass without the password unlock having worked.
    library_->Lock();
    Result<models::LibraryAccess> stored = library_->Execute(Context());
    ASSERT_TRUE(stored.ok()) << stored.error().Message();
    LibraryAccessUnlockUseCase unlock(library_, crypto_.kek, check_);
    // The unlock takes the generation that was just read, so the read has to come first. An Error
    // tests true on failure, hence ASSERT_FALSE for success.
    ASSERT_FALSE(unlock.Execute(Context(), stored->Generation, password));
    ASSERT_TRUE(library_->Granted());
  }

  // `want` none: an empty result without an error.
  void ExpectRefusedUnsent(IAccountAutoSignInUseCase& use_case, const Error& want) {
    // Both baselines are taken here, after the test's own preparation, so requests and writes made
    // while setting up are not held against the use case.
    const AutoSignInLocal before = Local();
    const size_t sent = service_.Requests().size();
    AccountInfoOutcome got = use_case.Execute(Context(), kAutoPassword);
    // A default Error tests false and selects the branch for nobody to sign in.
    if (want) {
      EXPECT_TRUE(errors::Is(got.Err, want)) << got.Err.Message();
    } else {
      EXPECT_FALSE(got.Err) << got.Err.Message();
    }
    EXPECT_EQ(got.Info, models::AccountInfo{});
    EXPECT_EQ(service_.Requests().size(), sent) << "nothing reaches the service";
    EXPECT_EQ(Local(), before);
  }

  AutoSignInLocal Local() {
    AutoSignInLocal s;
    // Read through a new repository object, so the snapshot does not rest on what keyring_ itself
    // holds in memory.
    s.session = NewKeyringRepository()->Session();
    s.native_handle = state_->Get(Context(), kAccountNativeHandleKey)->value;
    s.library_mode = access_->Read(Context())->Mode;
    s.client_generation = client_->Read(Context())->Generation;
    return s;
  }

  std::shared_ptr<AccountSignInCompleteUseCase> complete_;
  std::shared_ptr<AccountSignInUseCase> sign_in_;
  std::shared_ptr<AccountAutoSignInUseCase> auto_;
  std::shared_ptr<AccountUnlockUseCase> unlock_;
};

TEST_F(AccountUnlockTest, AProtectedLibraryUnlockedWithThePasswordSignsTheAccountBackIn) {
  const testing::AccountKeyHierarchy h = Register("ann.lee");
  ASSERT_FALSE(sign_in_->Execute(Context(), "ann.lee", kAutoPassword).Err);
  // The next run: the keyring still holds the old session, no master key.
  const models::AuthSession old_session = *keyring_->Session();
  keyring_ = NewKeyringRepository();
  UnlockLibraryAgain();
  // Counted after the first sign-in, so the check for one more below measures the automatic
  // sign-in alone.
  const size_t logins = service_.RequestsTo("/auth/v2/login/finish").size();

  AccountInfoOutcome got = auto_->Execute(Context(), kAutoPassword);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Info.ID, h.Keys.AccountID);
  EXPECT_EQ(got.Info.Handle, "ann.lee");
  EXPECT_TRUE(got.Info.Status.SignedIn);
  EXPECT_TRUE(got.Info.Status.Unlocked);
  EXPECT_EQ(service_.RequestsTo("/auth/v2/login/finish").size(), logins + 1);
  const AutoSignInLocal after = Local();
  ASSERT_TRUE(after.session.has_value());
  EXPECT_NE(after.session->Access, old_session.Access) << "a fresh session from the new login";
  // Asks the service too: a different token string alone would not show that the session is
  // accepted.
  EXPECT_TRUE(service_.SessionLive(after.session->Access));
  EXPECT_EQ(after.library_mode, models::LibraryModeProtected);
  EXPECT_TRUE(library_->Granted());
}

TEST_F(AccountUnlockTest, AGuestLibraryIsRefusedBeforeAnyRequest) {
  // No handle is stored here either, yet an error is expected and not the empty result: the
  // library check answers before the missing handle does.
  ASSERT_TRUE(library_->Execute(Context()).ok());
  ExpectRefusedUnsent(*auto_, consts::ErrAccountChangedDuringKeyChange);
}

TEST_F(AccountUnlockTest, AProtectedLibraryNotUnlockedInThisRunIsRefusedBeforeAnyRequest) {
  // Protects the library directly, with no account registered and no sign-in, so the library is
  // protected but not unlocked.
  ASSERT_TRUE(access_->Replace(Context(), 1, testing::MakeAccountKeyHierarchy(crypto_, kAutoPassword).Keys).ok());
  // With a handle stored, the missing unlock is the one condition left to cause the refusal.
  ASSERT_FALSE(state_->Set(Context(), kAccountNativeHandleKey, "ann.lee"));
  ASSERT_TRUE(library_->Execute(Context()).ok());
  ExpectRefusedUnsent(*auto_, consts::ErrAccountChangedDuringKeyChange);
}

TEST_F(AccountUnlockTest, AnUnlockedLibraryWithoutAStoredHandleHasNobodyToSignIn) {
  ASSERT_TRUE(access_->Replace(Context(), 1, testing::MakeAccountKeyHierarchy(crypto_, kAutoPassword).Keys).ok());
  // Protected and unlocked now, but no publish has run and the test stores no handle, so the
  // expected result is empty and without an error.
  UnlockLibraryAgain();
  ExpectRefusedUnsent(*auto_, Error());
}

TEST_F(AccountUnlockTest, ABuildWithoutTheLoginExchangeSignsNobodyIn) {
  ASSERT_TRUE(access_->Replace(Context(), 1, testing::MakeAccountKeyHierarchy(crypto_, kAutoPassword).Keys).ok());
  ASSERT_FALSE(state_->Set(Context(), kAccountNativeHandleKey, "ann.lee"));
  UnlockLibraryAgain();
  // Handle and unlocked library are in place, so the null login is what must stop it. A separate
  // object is needed because auto_ was built with login_.
  AccountAutoSignInUseCase without_login(gate_, client_, state_, library_, nullptr, complete_);
  ExpectRefusedUnsent(without_login, consts::ErrSignInUnavailable);
}

TEST_F(AccountUnlockTest, APasswordThatOpensTheLibraryButNotTheAccountStoresNothing) {
  // The account's password was changed on another device; this library
  // still holds the keys under the old one.
  Register("ann.lee", "a newer password elsewhere");
  // These keys are made separately from the registered ones and open with kAutoPassword, which the
  // service does not accept for this account.
  testing::AccountKeyHierarchy local = testing::MakeAccountKeyHierarchy(crypto_, kAutoPassword);
  // Gives the local keys the account's real identifier, so that the library and the service
  // describe the same account and differ in the password.
  local.Keys.AccountID = service_.Account("ann.lee")->ID;
  ASSERT_TRUE(access_->Replace(Context(), 1, local.Keys).ok());
  ASSERT_FALSE(state_->Set(Context(), kAccountNativeHandleKey, "ann.lee"));
  UnlockLibraryAgain();
  // Taken after the handle, the library keys and the unlock are in place, because those steps
  // change the state being compared.
  const AutoSignInLocal before = Local();

  AccountInfoOutcome got = auto_->Execute(Context(), kAutoPassword);
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrOpaqueCredentialsInvalid)) << got.Err.Message();
  EXPECT_FALSE(got.Info.Status.SignedIn);
  EXPECT_EQ(Local(), before);
  // The local password was right for the library, but a failed login must not leave a master key
  // behind for this account.
  EXPECT_FALSE(keyring_->Master(local.Keys.AccountID).has_value());
  EXPECT_TRUE(library_->Granted()) << "the library stays open";
}

TEST_F(AccountUnlockTest, UnlockSignsInAgainWithTheHandleTheServiceReports) {
  const testing::AccountKeyHierarchy h = Register("ann.lee");
  // Signed in on this computer, keys never opened.
  const models::AuthSession held = service_.IssueSession("ann.lee");
  // The session comes straight from the service without a login, so the keyring has a session and
  // no master key, the state the unlock is for.
  keyring_->SetSession(held);

  AccountInfoOutcome got = unlock_->Execute(Context(), kAutoPassword);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Info.Handle, "ann.lee");
  EXPECT_TRUE(got.Info.Status.SignedIn);
  EXPECT_TRUE(got.Info.Status.Unlocked);
  const std::vector<testing::RecordedRequest> reads = service_.RequestsTo("/auth/v2/account");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].method, "GET");
  // The handle is asked for with the held session, before the new login replaces it.
  EXPECT_EQ(reads[0].Header("Authorization"), "Bearer " + held.Access);
  const AutoSignInLocal after = Local();
  ASSERT_TRUE(after.session.has_value());
  EXPECT_NE(after.session->Access, held.Access);
  EXPECT_EQ(after.native_handle, "ann.lee");
  EXPECT_EQ(after.library_mode, models::LibraryModeProtected);
  ASSERT_TRUE(keyring_->Master(h.Keys.AccountID).has_value());
  // Equality with the key made at registration shows that the login opened the account's real
  // master key and not just some key.
  EXPECT_EQ(keyring_->Master(h.Keys.AccountID)->Key, h.Master.Key);
}

TEST_F(AccountUnlockTest, UnlockWithoutAUsableSessionNeedsASignIn) {
  Register("ann.lee");
  // No session at all: nothing is sent.
  AccountInfoOutcome got = unlock_->Execute(Context(), kAutoPassword);
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrSignInRequired)) << got.Err.Message();
  EXPECT_TRUE(service_.RequestsTo("/auth/v2/account").empty());

  // A session the service refuses is neither renewed nor dropped here.
  const models::AuthSession held = service_.IssueSession("ann.lee");
  keyring_->SetSession(held);
  // Makes the service refuse this token while the keyring still holds it, so the request is sent
  // and the refusal comes from the service.
  service_.ExpireAccess(held.Access);
  got = unlock_->Execute(Context(), kAutoPassword);
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrSignInRequired)) << got.Err.Message();
  EXPECT_FALSE(got.Info.Status.SignedIn);
  EXPECT_EQ(Renewals(), 0u);
  // The unlock stops at the refused account read; without a reported handle no login is started.
  EXPECT_TRUE(service_.RequestsTo("/auth/v2/login/start").empty());
  // A new repository must still find the same token, which shows that the refused session was left
  // in place.
  ASSERT_TRUE(NewKeyringRepository()->Session().has_value());
  EXPECT_EQ(NewKeyringRepository()->Session()->Access, held.Access);
}

}  // namespace
}  // namespace hollvane::usecases
