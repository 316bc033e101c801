// The account read against the fake account service over real sockets, on a
// migrated library database and the real keyring of the test session.
#include "core/usecases/account/account_read_use_case.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "testing/account_fixtures.h"
#include "testing/account_session_rig.h"

namespace hollvane::usecases {
namespace {

using testing::FakeFault;

constexpr char kReadPath[] = "/auth/v2/account";

// Only the epoch is set and the key bytes keep their default, which is enough here because the
// tests compare epochs and check whether a key is held, not what it contains.
models::MasterKey MasterAtEpoch(uint32_t epoch) {
  models::MasterKey key;
  key.Epoch = epoch;
  return key;
}

// Puts one AccountReadUseCase on top of the session rig. The tests arrange state through the same
// keyring, app state and client repositories the use case was given, so they see its local writes
// directly.
class AccountReadTest : public testing::AccountSessionRig {
 protected:
  void SetUp() override {
    AccountSessionRig::SetUp();
    // A fatal assertion or a skip inside the base SetUp returns only from that call, so without
    // this check the lines below would go on with a rig that was not fully built.
    if (IsSkipped() || HasFatalFailure()) return;
    read_ = std::make_shared<AccountReadUseCase>(bearer_, keyring_, state_, client_, gate_,
                                                 [this](int64_t id, const std::string& handle) {
                                                   deleted_.emplace_back(id, handle);
                                                 });
    // The read depends on a stored intent to be signed in: with the intent false it drops the
    // session and sends no request, as a later test shows.
    ASSERT_TRUE(client_->Intent(Context(), true).ok());
  }
  // The account at the service: "ann.lee", account 7 at key epoch `epoch`.
  models::AuthSession SignedInAt(uint32_t epoch) {
    // Epoch and keys revision get the same number, so SignedInAt(2) makes the service report key
    // version {2, 2}. The session goes straight into the keyring, without a sign-in.
    testing::FakeAccount a;
    a.ID = 7;
    a.Handle = "ann.lee";
    a.KeyEpoch = epoch;
    a.KeysRevision = epoch;
    a.PublicKey = models::Bytes(32, 0x11);
    service_.AddAccount(a);
    models::AuthSession session = service_.IssueSession("ann.lee");
    keyring_->SetSession(session);
    return session;
  }
  void SetState(const std::string& key, const std::string& value) {
    ASSERT_FALSE(state_->Set(Context(), key, value));
  }
  // Returns a value, so it must use EXPECT, as ASSERT works only in void functions. A failed read
  // also gives nullopt, but the test is then already marked as failed.
  std::optional<std::string> StateOf(const std::string& key) {
    Result<repositories::AppStateValue> got = state_->Get(Context(), key);
    EXPECT_TRUE(got.ok());
    return got.ok() && got->found ? std::optional<std::string>(got->value) : std::nullopt;
  }
  AccountInfoOutcome Read() { return read_->Execute(Context()); }

  std::shared_ptr<AccountReadUseCase> read_;
  // The accounts the read settled as deleted, with their handles, in order.
  std::vector<std::pair<int64_t, std::string>> deleted_;
};

// Each row sets the trusted account and the held key, reads once, and checks both the reported
// status and which keys survived.
TEST_F(AccountReadTest, ASignedInAccountIsUnlockedOnlyByAKeyOfTheTrustedAccountAtItsEpoch) {
  SignedInAt(2);
  SetState(kAccountSignatureKey, "Ann");
  struct Case {
    const char* name;
    std::optional<std::string> current;  // account_current before the read
    uint32_t held;                       // epoch of the key held in memory; 0: none
    bool unlocked, mismatch, key_kept;
  };
  // The service reports epoch 2 throughout. With account 7 trusted, a key at epoch 2 unlocks,
  // while one at epoch 1 is kept but reported as a mismatch against epoch 2. When 7 was not the
  // trusted account, its key is dropped even though the epoch matches.
  const Case cases[] = {
      {"trusted, same epoch", "7", 2, true, false, true},
      {"trusted, older key", "7", 1, false, true, true},
      {"not yet trusted", std::nullopt, 2, false, false, false},
      {"another account trusted", "9", 2, false, false, false},
      {"no key", "7", 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written on each pass because the read of the row before left "7" here.
    SetState(kAccountCurrentKey, c.current.value_or(""));
    ASSERT_FALSE(keyring_->DeleteMaster(7));
    ASSERT_FALSE(keyring_->DeleteMaster(9));
    if (c.held) {
      ASSERT_FALSE(keyring_->SetMaster(7, MasterAtEpoch(c.held)));
    }
    // Account 9 holds a key in all rows, so the check below can show that it goes only when 9 was
    // the trusted account and is otherwise left alone.
    ASSERT_FALSE(keyring_->SetMaster(9, MasterAtEpoch(1)));

    AccountInfoOutcome got = Read();
    ASSERT_FALSE(got.Err) << got.Err.Message();
    EXPECT_EQ(got.Info.ID, 7);
    EXPECT_EQ(got.Info.Handle, "ann.lee");
    EXPECT_EQ(got.Info.KeyVersion, (models::KeyVersion{2, 2}));
    EXPECT_TRUE(got.Info.Status.SignedIn);
    EXPECT_TRUE(got.Info.Status.Kept);
    EXPECT_EQ(got.Info.Status.Signature, "Ann");
    EXPECT_EQ(got.Info.Status.Unlocked, c.unlocked);
    EXPECT_EQ(got.Info.Status.EpochMismatch, c.mismatch);
    EXPECT_EQ(got.Info.Status.MismatchEpoch, c.mismatch ? 2u : 0u);
    EXPECT_EQ(keyring_->Master(7).has_value(), c.key_kept);
    EXPECT_EQ(keyring_->Master(9).has_value(), c.current != "9") << "a formerly trusted account is forgotten";
    // Whatever was trusted before, a successful read ends with the answering account trusted. The
    // rows that lost their key therefore start from a trusted account at the next read.
    EXPECT_EQ(StateOf(kAccountCurrentKey), "7");
  }
}

TEST_F(AccountReadTest, AnAccountTheServiceNoLongerHasIsForgottenHere) {
  SignedInAt(1);
  SetState(kAccountCurrentKey, "7");
  ASSERT_FALSE(keyring_->SetMaster(7, MasterAtEpoch(1)));
  ASSERT_FALSE(Read().Err);

  // The account still exists at this point, so an ordinary read must not have called the deletion
  // callback.
  EXPECT_TRUE(deleted_.empty());

  // Deleted on another computer: settled as deleted here too, its storage
  // tokens named by its handle, and the library's protection released.
  SetState(kAccountNativeHandleKey, "ann.lee");
  service_.RemoveAccount("ann.lee");
  AccountInfoOutcome got = Read();
  // An account that is gone counts as a settled outcome, not an error. The session still makes it
  // signed in, but the identifier stays 0.
  EXPECT_FALSE(got.Err) << got.Err.Message();
  EXPECT_TRUE(got.Info.Status.SignedIn);
  EXPECT_TRUE(got.Info.Status.Kept);
  EXPECT_EQ(got.Info.ID, 0);
  EXPECT_FALSE(got.Info.Status.Unlocked);
  EXPECT_EQ(StateOf(kAccountCurrentKey), std::nullopt);
  EXPECT_FALSE(keyring_->Master(7).has_value());
  EXPECT_EQ(deleted_, (std::vector<std::pair<int64_t, std::string>>{{7, "ann.lee"}}));
  EXPECT_EQ(StateOf(kAccountDeletedKey), "7");
}

TEST_F(AccountReadTest, OtherRefusalsForgetOnlyWhatTheySay) {
  SignedInAt(1);
  struct Case {
    const char* name;
    int status;
    const char* slug;
    Error error;  // matched by identity; none: the message below
    const char* message;
    bool forgotten;
  };
  // Only the 410 with its slug counts as proof that the account is going away. A bare 404 or a 503
  // is a plain failure, so the trusted account and its key stay.
  const Case cases[] = {
      {"being deleted", 410, "account-deleting", consts::ErrAccountDeleting, "", true},
      {"404 without the problem type", 404, "", Error(), "GET /auth/account: HTTP 404", false},
      {"busy", 503, "", Error(), "GET /auth/account: HTTP 503", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each row, because a row that forgets the account removes both the trusted
    // identifier and the key.
    SetState(kAccountCurrentKey, "7");
    ASSERT_FALSE(keyring_->SetMaster(7, MasterAtEpoch(1)));
    service_.Inject("GET", kReadPath, {FakeFault::kStatus, c.status, c.slug});
    AccountInfoOutcome got = Read();
    if (c.error) {
      EXPECT_EQ(got.Err, c.error) << got.Err.Message();
    } else {
      EXPECT_EQ(got.Err.Message(), c.message);
    }
    EXPECT_TRUE(got.Info.Status.SignedIn);
    EXPECT_EQ(StateOf(kAccountCurrentKey) == std::nullopt, c.forgotten);
    EXPECT_EQ(keyring_->Master(7).has_value(), !c.forgotten);
    EXPECT_EQ(deleted_.size(), c.forgotten ? 1u : 0u) << "settled as deleted";
    // An absent value compares unequal to "7", so this also holds for rows where no deletion was
    // recorded.
    EXPECT_EQ(StateOf(kAccountDeletedKey) == "7", c.forgotten);
    // Without this reset, the callback entry and the deletion record of one row would carry over
    // into the checks of the next.
    deleted_.clear();
    SetState(kAccountDeletedKey, "");
  }
}

TEST_F(AccountReadTest, SignedOutStatesAskTheServiceNothing) {
  EXPECT_FALSE(Read().Err) << "no session";
  // Kept in a variable because the read after the intent changes removes it from the keyring, and
  // the last part of the test puts it back.
  const models::AuthSession session = SignedInAt(1);
  ASSERT_TRUE(client_->Intent(Context(), false).ok());
  AccountInfoOutcome got = Read();
  EXPECT_FALSE(got.Err);
  EXPECT_FALSE(got.Info.Status.SignedIn);
  EXPECT_TRUE(got.Info.Status.Kept);
  // Asks a newly made repository rather than keyring_, so the check does not rest on what that
  // object holds in memory.
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value()) << "signed out on purpose: the session goes";
  EXPECT_TRUE(service_.RequestsTo(kReadPath).empty());

  // Refused twice: signed out, and told so.
  ASSERT_TRUE(client_->Intent(Context(), true).ok());
  keyring_->SetSession(session);
  service_.Inject("GET", kReadPath, {FakeFault::kStatus, 401, "", "", 2});
  got = Read();
  // Unlike the deliberate sign-out above, which ends without an error, a refused session has to be
  // reported.
  EXPECT_EQ(got.Err, consts::ErrSignInRequired);
  EXPECT_FALSE(got.Info.Status.SignedIn);
}

TEST_F(AccountReadTest, AnswersThatDoNotBelongChangeNothingLocally) {
  SignedInAt(2);
  SetState(kAccountCurrentKey, "7");
  // This read also records key epoch 2 as seen, which is what makes the older epoch injected below
  // a rollback.
  ASSERT_TRUE(Read().Info.Status.SignedIn);

  // Another account's answer for this session.
  service_.Inject("GET", kReadPath, {FakeFault::kWrongAccount});
  AccountInfoOutcome got = Read();
  EXPECT_EQ(got.Err, consts::ErrAccountChangedDuringKeyChange);
  // The session itself is still the keyring's, so a wrong answer does not sign the user out.
  // Compare the replaced session at the end, which reports signed out.
  EXPECT_TRUE(got.Info.Status.SignedIn);
  // An older key epoch than seen before.
  service_.Inject("GET", kReadPath, {FakeFault::kOlderKeyEpoch});
  EXPECT_EQ(Read().Err, consts::ErrMasterKeyEpochRollback);
  EXPECT_EQ(StateOf(kAccountCurrentKey), "7");

  // A transport failure: still signed in, with the error.
  service_.Inject("GET", kReadPath, {FakeFault::kRedirect});
  got = Read();
  EXPECT_TRUE(got.Err);
  EXPECT_TRUE(got.Info.Status.SignedIn);
  EXPECT_EQ(got.Info.ID, 0);

  // The session replaced while the account was on its way.
  testing::FakeAccount bob;
  bob.Handle = "bob.roe";
  bob.KeyEpoch = 1;
  bob = service_.AddAccount(bob);
  const models::AuthSession bobs = service_.IssueSession("bob.roe");
  service_.Inject("GET", kReadPath, {FakeFault::kStallBeforeHeader});
  AccountInfoOutcome late;
  // The request count is taken before the read starts, so one more means this read's own GET. The
  // session is swapped while that request is held, and `late` is checked only after RunHeld
  // returns.
  RunHeld(service_.Requests().size() + 1, {[&] { late = Read(); }}, [&] { keyring_->SetSession(bobs); });
  EXPECT_EQ(late.Err, consts::ErrAccountChangedDuringKeyChange);
  EXPECT_FALSE(late.Info.Status.SignedIn);
  EXPECT_EQ(StateOf(kAccountCurrentKey), "7");
}

TEST_F(AccountReadTest, APendingRequestShowsEvenWhenNobodyIsSignedIn) {
  Result<models::AccountClientState> row = client_->Read(Context());
  ASSERT_TRUE(row.ok());
  models::AccountPending pending = testing::SealedPasswordChange();
  // The record takes the generation of the client row just read, so it belongs to the current
  // state of that row.
  pending.Generation = row->Generation;
  ASSERT_FALSE(client_->Stage(Context(), pending));
  AccountInfoOutcome got = Read();
  EXPECT_FALSE(got.Err);
  EXPECT_TRUE(got.Info.Status.Pending);
  // No account was read, so the handle can only come from the pending record.
  EXPECT_EQ(got.Info.Handle, "ann.lee");
  EXPECT_FALSE(got.Info.Status.SignedIn);

  // A pending record that does not read turns the read into its error, and
  // the record still comes back.
  SignedInAt(1);
  // Written with SQL because Stage takes a structured record and could not store text that does
  // not parse.
  ASSERT_FALSE(db_->Execute(Context(), "UPDATE account_client SET pending = CAST('not json' AS BLOB) WHERE id = 1", {}));
  got = Read();
  EXPECT_EQ(got.Err, repositories::ErrPendingInvalidState);
  EXPECT_TRUE(got.Info.Status.SignedIn);
  // The account is filled in before the pending step, so the broken record adds its error without
  // losing what was already read.
  EXPECT_EQ(got.Info.ID, 7);
}

}  // namespace
}  // namespace hollvane::usecases
