// Sign-out, sessions revoke and the signature against the fake account
// service over real sockets, a migrated library database and the test
// session's keyring: what each leaves on this computer and at the service.
#include <gtest/gtest.h>

#include <functional>

#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/consts/errors.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_read_use_case.h"
#include "core/usecases/account/account_sessions_revoke_use_case.h"
#include "core/usecases/account/account_sign_out_use_case.h"
#include "core/usecases/account/account_signature_set_use_case.h"
#include "testing/account_fixtures.h"
#include "testing/account_session_rig.h"

namespace hollvane::usecases {
namespace {

using testing::FakeFault;
using testing::FakeFaultSpec;

// The tests use these paths both to count requests and to aim injected faults, so they must match
// what the client really posts to. A path that drifted would leave a fault unused.
constexpr char kSignOutLogoutPath[] = "/auth/v2/session/logout";
constexpr char kSignOutLogoutAllPath[] = "/auth/v2/session/logout-all";

// The keyring repository of the rig with one call failing as a locked or
// absent keyring makes it fail.
class SignOutFailingKeyring final : public repositories::IAccountKeyringRepository {
 public:
  explicit SignOutFailingKeyring(std::shared_ptr<repositories::IAccountKeyringRepository> inner)
      : inner_(std::move(inner)) {}
  // Calls are passed on to the wrapped repository, so a test can still check through the rig's own
  // keyring_ what was forgotten. DeleteSession and Kept are the exceptions.
  std::optional<models::AuthSession> Session() override { return inner_->Session(); }
  void SetSession(const models::AuthSession& s) override { inner_->SetSession(s); }
  // Returns the failure without calling the wrapped repository, so the stored session stays where
  // it was.
  Error DeleteSession() override { return consts::ErrKeyringUnavailable; }
  repositories::SessionRef Ref(const models::AuthSession& s) override { return inner_->Ref(s); }
  bool ReplaceSession(const models::AuthSession& a, const models::AuthSession& b) override {
    return inner_->ReplaceSession(a, b);
  }
  bool DropSession(const repositories::SessionRef& ref) override { return inner_->DropSession(ref); }
  std::optional<models::MasterKey> Master(int64_t account) override { return inner_->Master(account); }
  Error SetMaster(int64_t account, const models::MasterKey& key) override { return inner_->SetMaster(account, key); }
  Error DeleteMaster(int64_t account) override { return inner_->DeleteMaster(account); }
  Error ForgetLegacyMaster(int64_t account) override { return inner_->ForgetLegacyMaster(account); }
  // Answers false without asking the wrapped repository, in line with a keyring that cannot be
  // used.
  bool Kept() override { return false; }

 private:
  const std::shared_ptr<repositories::IAccountKeyringRepository> inner_;
};

// The account client repository whose intent write fails, as a full disk
// makes it fail.
class RevokeFailingIntent final : public repositories::IAccountClientRepository {
 public:
  explicit RevokeFailingIntent(std::shared_ptr<repositories::IAccountClientRepository> inner)
      : inner_(std::move(inner)) {}
  Result<models::AccountClientState> Read(const Context& ctx) override { return inner_->Read(ctx); }
  // Fails before reaching the wrapped repository, so neither the generation nor AutoSignIn
  // changes. A test compares this message text exactly.
  Result<models::AccountClientState> Intent(const Context&, bool) override { return errors::New("disk I/O error"); }
  Result<std::optional<models::AccountPending>> Pending(const Context& ctx) override { return inner_->Pending(ctx); }
  Error Stage(const Context& ctx, const models::AccountPending& p) override { return inner_->Stage(ctx, p); }
  Error Advance(const Context& ctx, const models::AccountPending& p) override { return inner_->Advance(ctx, p); }
  Error Clear(const Context& ctx, const std::string& id) override { return inner_->Clear(ctx, id); }
  Error Observe(const Context& ctx, const models::AccountKeySet& k) override { return inner_->Observe(ctx, k); }
  Error Check(const Context& ctx, const models::AccountKeySet& k) override { return inner_->Check(ctx, k); }

 private:
  const std::shared_ptr<repositories::IAccountClientRepository> inner_;
};

// The helpers build a fresh use case on each call over the rig's shared objects. A test can
// therefore replace one dependency and still see the effects through keyring_, client_, state_ and
// service_.
class AccountSignOutTest : public testing::AccountSessionRig {
 protected:
  void SetUp() override {
    AccountSessionRig::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the rig's members are used to build the snapshot read.
    if (IsSkipped() || HasFatalFailure()) return;
    snapshot_ = std::make_shared<AccountAuthSnapshotReadUseCase>(auth_, keyring_, client_, refresh_, clock_);
  }
  std::shared_ptr<AccountSignOutUseCase> SignOut(std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                                                 std::shared_ptr<IAccountAuthRequestSendUseCase> send = nullptr) {
    // A null sender selects the rig's auth_, which reaches the fake service. Gate, client
    // repository and state are the rig's own in either case, so what a sign-out does shows up in
    // the members the tests read.
    return std::make_shared<AccountSignOutUseCase>(gate_, client_, std::move(keyring), state_,
                                                   send ? send : auth_);
  }
  // The authentication path to a port nothing listens on, as without network.
  std::shared_ptr<IAccountAuthRequestSendUseCase> Unreachable() {
    auto api = adapters::NewBackendAdapter("http://127.0.0.1:1", adapters::ClientHeaderValue("1.0.0", "1"));
    auto send = std::make_shared<ClientRequestSendUseCase>(api, state_, models::AppVersion{{1, 0, 0}},
                                                           std::make_shared<ClientStateSignal>());
    AccountAuthRetryOptions retry;
    // Waiting between attempts goes through the rig's function, so the retry policy runs without
    // this helper choosing a sleep of its own.
    retry.Sleep = waits_.Func();
    return std::make_shared<AccountAuthRequestSendUseCase>(send, retry);
  }
  std::shared_ptr<AccountSessionsRevokeUseCase> Revoke(
      std::shared_ptr<repositories::IAccountClientRepository> repository = nullptr) {
    // As with SignOut, null means the rig's own client repository. The snapshot read built in
    // SetUp keeps using client_ even when a failing repository is passed in here.
    return std::make_shared<AccountSessionsRevokeUseCase>(gate_, repository ? repository : client_, keyring_,
                                                          snapshot_, auth_);
  }
  // An account whose key set the snapshot read accepts.
  models::AuthSession Account(const std::string& handle) {
    testing::FakeAccount account;
    account.Handle = handle;
    account.KeyEpoch = 1;
    // The public key and the three wraps below are all copied from this one key set, so they
    // belong together. Mixing parts of different sets would give the snapshot read an account that
    // does not fit.
    const models::AccountKeySet keys = testing::ProtectedKeySet(0, 1, 1);
    account.PublicKey = keys.PublicKey;
    account.PasswordWrap = keys.Password;
    account.RecoveryWrap = keys.Recovery;
    account.SecretsWrap = keys.Secrets;
    account.RecoveryPublicKey = models::Bytes(32, 9);
    service_.AddAccount(account);
    // The session exists only at the service at this point. The caller decides whether it goes
    // into the keyring, which lets a test prepare a second account without signing it in here.
    return service_.IssueSession(handle);
  }
  // Ann signed in here as the account last read, her master key held.
  models::AuthSession AnnHere() {
    models::AuthSession s = Account("ann.lee");
    keyring_->SetSession(s);
    // An Error tests true when it holds a failure, so EXPECT_FALSE means the call succeeded.
    // EXPECT is used because googletest's ASSERT macros need a function returning void, and this
    // one returns the session.
    EXPECT_FALSE(state_->Set(Context(), kAccountCurrentKey, std::to_string(s.AccountID)));
    EXPECT_FALSE(keyring_->SetMaster(s.AccountID, models::MasterKey{models::Key(), 1}));
    return s;
  }
  int64_t Generation() { return client_->Read(Context()).value().Generation; }
  // Gives the stored text and drops the found flag. Tests that must tell a missing key from a
  // present one read found directly.
  std::string Current() { return state_->Get(Context(), kAccountCurrentKey).value().value; }

  std::shared_ptr<AccountAuthSnapshotReadUseCase> snapshot_;
};

// --- Sign-out -------------------------------------------------------------------

TEST_F(AccountSignOutTest, SignOutForgetsLocallyThenEndsTheSessionAtTheService) {
  const models::AuthSession s = AnnHere();
  const int64_t generation = Generation();
  // Taken before the sign-out so that two counters can be told apart: the client generation has to
  // rise by exactly one, while the library access generation has to stay the same.
  const models::LibraryAccess library = access_->Read(Context()).value();

  EXPECT_FALSE(SignOut(keyring_)->Execute(Context()));

  // Reads through a newly made repository, so the result does not rest on anything the keyring_
  // object may remember.
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
  EXPECT_FALSE(keyring_->Master(s.AccountID).has_value());
  EXPECT_FALSE(state_->Get(Context(), kAccountCurrentKey).value().found);
  models::AccountClientState client = client_->Read(Context()).value();
  EXPECT_FALSE(client.AutoSignIn);
  EXPECT_EQ(client.Generation, generation + 1);
  EXPECT_EQ(access_->Read(Context()).value().Generation, library.Generation);
  ASSERT_EQ(service_.RequestsTo(kSignOutLogoutPath).size(), 1u);
  // The request carries the token that was held before the sign-out, so the session has to be read
  // before it is deleted from the keyring.
  EXPECT_EQ(service_.RequestsTo(kSignOutLogoutPath)[0].Header("Authorization"), "Bearer " + s.Access);
  EXPECT_EQ(service_.RequestsTo(kSignOutLogoutPath)[0].Header("Idempotency-Key"), "");
  EXPECT_FALSE(service_.SessionLive(s.Access));
}

TEST_F(AccountSignOutTest, AFailedLogoutStillSignsOutHereAndSaysSo) {
  struct Case {
    const char* name;
    bool offline;
    FakeFaultSpec fault;
    // An empty Error means the case expects no further cause. Otherwise the returned error must
    // match this one as well as the unconfirmed revocation.
    Error also;
  };
  const Case cases[] = {
      {"no network", true, FakeFaultSpec(), Error()},
      {"service unavailable", false, FakeFaultSpec(FakeFault::kStatus, 503, "", "", 3), Error()},
      {"token refused", false, FakeFaultSpec(FakeFault::kStatus, 401, "token-invalid"), consts::ErrSignInRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs in again for each case, since the sign-out of the case before has removed the session,
    // the master key and the current account.
    const models::AuthSession s = AnnHere();
    if (!c.offline) service_.Inject("POST", kSignOutLogoutPath, c.fault);
    Error err = SignOut(keyring_, c.offline ? Unreachable() : nullptr)->Execute(Context());
    // Checked with errors::Is rather than by equality, because one returned error may have to
    // match two causes: a 401 gives both the unconfirmed revocation and the need to sign in.
    EXPECT_TRUE(errors::Is(err, consts::ErrSessionRevocationUnconfirmed)) << (err ? err.Message() : "no error");
    if (c.also) {
      EXPECT_TRUE(errors::Is(err, c.also)) << err.Message();
    }
    EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
    EXPECT_FALSE(keyring_->Master(s.AccountID).has_value());
    EXPECT_FALSE(state_->Get(Context(), kAccountCurrentKey).value().found);
  }
}

TEST_F(AccountSignOutTest, WithoutACurrentAccountNoMasterKeyIsForgotten) {
  // None of these is a positive whole number. "12abc" would pass as 12 in a parser that stops at
  // the first letter, so the whole text has to be judged. A rejected value is also left in place,
  // not removed.
  for (const char* current : {"", "0", "-3", "12abc"}) {
    SCOPED_TRACE(current);
    // AnnHere is not used here because it would store a valid account id as the current one.
    const models::AuthSession s = SignedIn("ann.lee");
    ASSERT_FALSE(state_->Set(Context(), kAccountCurrentKey, current));
    ASSERT_FALSE(keyring_->SetMaster(s.AccountID, models::MasterKey{models::Key(), 1}));
    EXPECT_FALSE(SignOut(keyring_)->Execute(Context()));
    EXPECT_TRUE(keyring_->Master(s.AccountID).has_value());
    EXPECT_EQ(Current(), current);
    EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
    // Removes the key that the sign-out rightly left, so the next value starts without one.
    ASSERT_FALSE(keyring_->DeleteMaster(s.AccountID));
  }
}

TEST_F(AccountSignOutTest, WithoutASessionNothingIsSent) {
  const int64_t generation = Generation();
  EXPECT_FALSE(SignOut(keyring_)->Execute(Context()));
  EXPECT_TRUE(service_.Requests().empty());
  // The local steps run even with no session to end: the generation still moves by one although no
  // request goes out.
  EXPECT_EQ(Generation(), generation + 1);
}

TEST_F(AccountSignOutTest, AFailingKeyringIsReportedAndTheOtherStepsStillRun) {
  const models::AuthSession s = AnnHere();
  // Two things fail at once here: the keyring cannot delete the session and the service cannot be
  // reached. The checks below want the keyring error alone, without the unconfirmed revocation
  // beside it.
  Error err = SignOut(std::make_shared<SignOutFailingKeyring>(keyring_), Unreachable())->Execute(Context());
  EXPECT_TRUE(errors::Is(err, consts::ErrKeyringUnavailable)) << err.Message();
  EXPECT_FALSE(errors::Is(err, consts::ErrSessionRevocationUnconfirmed)) << err.Message();
  EXPECT_FALSE(keyring_->Master(s.AccountID).has_value());
  EXPECT_FALSE(state_->Get(Context(), kAccountCurrentKey).value().found);
  EXPECT_FALSE(client_->Read(Context()).value().AutoSignIn);
}

TEST_F(AccountSignOutTest, ACallerThatGaveUpIsStillSignedOutHere) {
  const models::AuthSession s = AnnHere();
  const int64_t generation = Generation();
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The context is already cancelled when Execute starts, so the local steps must not depend on
  // it. Only the logout suffers, and the error matches both the unconfirmed revocation and the
  // cancellation that caused it.
  cancel();
  Error err = SignOut(keyring_)->Execute(ctx);
  EXPECT_TRUE(errors::Is(err, consts::ErrSessionRevocationUnconfirmed)) << (err ? err.Message() : "no error");
  EXPECT_TRUE(errors::Is(err, context_errors::ErrCanceled)) << (err ? err.Message() : "no error");
  EXPECT_EQ(Generation(), generation + 1);
  EXPECT_FALSE(state_->Get(Context(), kAccountCurrentKey).value().found);
  EXPECT_FALSE(keyring_->Master(s.AccountID).has_value());
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
}

TEST_F(AccountSignOutTest, AnOperationBegunBeforeTheSignOutIsNotAdmittedAfterIt) {
  AnnHere();
  // The operation is opened before the sign-out and offered for admission after it, as slow work
  // would be when it comes to store its result.
  models::AccountOperation op = gate_->Execute(Context()).value();
  EXPECT_FALSE(SignOut(keyring_)->Execute(Context()));
  Result<GateRelease> admitted = gate_->Admit(op, AccountAdmissionCheck);
  EXPECT_FALSE(admitted.ok());
  // Refusal at admission is not enough: the operation's own context must have ended too, so that
  // work still running can notice and stop.
  EXPECT_TRUE(op.Context.Err());
}

// --- Sessions revoke --------------------------------------------------------------

TEST_F(AccountSignOutTest, RevokeEndsEverySessionAndDropsOnlyThisOne) {
  const models::AuthSession here = AnnHere();
  // A second session of the same account that this computer never stores. Its end shows that the
  // request, authorised by the local session alone, reaches the others.
  const models::AuthSession elsewhere = service_.IssueSession("ann.lee");
  const int64_t generation = Generation();

  EXPECT_FALSE(Revoke()->Execute(Context()));

  EXPECT_FALSE(service_.SessionLive(here.Access));
  EXPECT_FALSE(service_.SessionLive(elsewhere.Access));
  // Uses at(0), which throws if no request arrived, where plain indexing of an empty list would be
  // undefined.
  EXPECT_EQ(service_.RequestsTo(kSignOutLogoutAllPath).at(0).Header("Authorization"), "Bearer " + here.Access);
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
  EXPECT_EQ(Generation(), generation + 1);
  EXPECT_FALSE(client_->Read(Context()).value().AutoSignIn);
  // The master key and the current account are the sign-out's to forget.
  EXPECT_TRUE(keyring_->Master(here.AccountID).has_value());
  EXPECT_EQ(Current(), std::to_string(here.AccountID));
}

TEST_F(AccountSignOutTest, RevokeRenewsAnExpiredAccessTokenOnce) {
  const models::AuthSession here = AnnHere();
  service_.ExpireAccess(here.Access);
  EXPECT_FALSE(Revoke()->Execute(Context()));
  // One renewal is enough for the expired token. The session count of zero below also covers the
  // renewed session, which checking the old access token would not show.
  EXPECT_EQ(Renewals(), 1u);
  EXPECT_EQ(service_.SessionCount(), 0u);
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
}

TEST_F(AccountSignOutTest, RevokeRefusalsChangeNothingHere) {
  // Read once for both refusals. Without a session the revoke stops before sending. With a 401 it
  // has sent the request but keeps the session and the generation, unlike sign-out, which forgets
  // locally on the same answer.
  const int64_t generation = Generation();
  Error none = Revoke()->Execute(Context());
  EXPECT_TRUE(errors::Is(none, consts::ErrSignInRequired)) << none.Message();
  EXPECT_TRUE(service_.Requests().empty());

  const models::AuthSession here = AnnHere();
  service_.Inject("POST", kSignOutLogoutAllPath, FakeFaultSpec(FakeFault::kStatus, 401, "token-invalid"));
  Error refused = Revoke()->Execute(Context());
  EXPECT_TRUE(errors::Is(refused, consts::ErrSignInRequired)) << refused.Message();
  EXPECT_EQ(NewKeyringRepository()->Session(), here);
  EXPECT_EQ(Generation(), generation);
}

TEST_F(AccountSignOutTest, RevokeKeepsTheSessionOfAnotherAccountSignedInMeanwhile) {
  const models::AuthSession ann = AnnHere();
  const models::AuthSession bob = Account("bob.lee");
  service_.Inject("POST", kSignOutLogoutAllPath, FakeFaultSpec(FakeFault::kStallBeforeHeader));
  Error err;
  // The stalled reply keeps the revoke waiting while Bob's session replaces Ann's in the keyring.
  // When it resumes, it may drop only the session it was sent with, so a plain delete of whatever
  // is stored would sign Bob out.
  RunHeld(1, {[&] { err = Revoke()->Execute(Context()); }}, [&] { keyring_->SetSession(bob); });
  EXPECT_FALSE(err) << err.Message();
  EXPECT_FALSE(service_.SessionLive(ann.Access));
  EXPECT_TRUE(service_.SessionLive(bob.Access));
  EXPECT_EQ(NewKeyringRepository()->Session(), bob);
}

TEST_F(AccountSignOutTest, RevokeOvertakenByANewerOperationLeavesTheLocalSession) {
  const models::AuthSession ann = AnnHere();
  const int64_t generation = Generation();
  service_.Inject("POST", kSignOutLogoutAllPath, FakeFaultSpec(FakeFault::kStallBeforeHeader));
  Error err;
  // Opening another operation on the gate overtakes the waiting revoke, which then ends as
  // cancelled and leaves session and generation alone. The ASSERT inside the lambda returns only
  // from the lambda, not from the test.
  RunHeld(1, {[&] { err = Revoke()->Execute(Context()); }}, [&] { ASSERT_TRUE(gate_->Execute(Context()).ok()); });
  EXPECT_TRUE(errors::Is(err, context_errors::ErrCanceled)) << err.Message();
  EXPECT_EQ(NewKeyringRepository()->Session(), ann);
  EXPECT_EQ(Generation(), generation);
}

TEST_F(AccountSignOutTest, ARevokeWhoseIntentWriteFailsStillDropsTheSession) {
  AnnHere();
  // The write fails after the service has been asked to end the sessions. The error is passed on
  // unchanged, yet the local session must still go, as keeping it would leave a token that no
  // longer works.
  Error err = Revoke(std::make_shared<RevokeFailingIntent>(client_))->Execute(Context());
  EXPECT_EQ(err.Message(), "disk I/O error");
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
}

// --- Signature --------------------------------------------------------------------

TEST_F(AccountSignOutTest, TheSignatureIsStoredNormalisedOrRefused) {
  AccountSignatureSetUseCase set(state_);
  std::string cyrillic64;
  // Each letter takes two bytes in UTF-8, so the text is 128 bytes long but 64 characters. Its
  // acceptance, next to the refusal of 65 one-byte letters, shows that the limit counts characters
  // and not bytes.
  for (int i = 0; i < 64; ++i) cyrillic64 += "\xD0\x96";
  struct Case {
    const char* name;
    std::string text;
    // Holds the normalised text for an accepted signature and the expected error for a refused
    // one.
    Result<std::string> want;
  };
  // Trimming covers the newline at the end of "  Ann \n", while a control character between
  // letters is refused instead of removed. The three bytes before "ne" are the single ligature
  // character fi, which compatibility normalisation turns into two letters, giving "fine".
  const Case cases[] = {
      {"plain", "Ann from Lviv", std::string("Ann from Lviv")},
      {"surrounding spaces", "  Ann \n", std::string("Ann")},
      {"compatibility forms", "\xEF\xAC\x81ne", std::string("fine")},
      {"64 Cyrillic letters", cyrillic64, cyrillic64},
      {"65 characters", std::string(65, 'a'), consts::ErrSignatureInvalid},
      {"a tab inside", "Ann\tLee", consts::ErrSignatureInvalid},
      {"a C1 control inside", "Ann\xC2\x85Lee", consts::ErrSignatureInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeds a known value before each case, so a refusal can be seen to leave the earlier
    // signature untouched.
    ASSERT_FALSE(state_->Set(Context(), kAccountSignatureKey, "before"));
    Result<std::string> got = set.Execute(Context(), c.text);
    const std::string stored = state_->Get(Context(), kAccountSignatureKey).value().value;
    if (!c.want.ok()) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(errors::Is(got.error(), c.want.error())) << got.error().Message();
      EXPECT_EQ(stored, "before");
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // The caller gets the same normalised text that is stored, so it can show the result without
    // reading it back.
    EXPECT_EQ(*got, *c.want);
    EXPECT_EQ(stored, *c.want);
  }
}

TEST_F(AccountSignOutTest, ASignatureOfSpacesOnlyRemovesIt) {
  AccountSignatureSetUseCase set(state_);
  ASSERT_FALSE(state_->Set(Context(), kAccountSignatureKey, "Ann"));
  Result<std::string> got = set.Execute(Context(), "   ");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Three spaces trim down to nothing, which counts as success with an empty result. The key
  // itself is deleted, so found is false; an empty string left in the store would fail the check
  // below.
  EXPECT_EQ(*got, "");
  EXPECT_FALSE(state_->Get(Context(), kAccountSignatureKey).value().found);
}

}  // namespace
}  // namespace hollvane::usecases
