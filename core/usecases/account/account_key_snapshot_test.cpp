// The account key snapshot and the master key read, against the fake account
// service over real sockets, on a migrated library database and the real
// keyring of the test session, with key hierarchies made as registration
// and key rotation make them.
#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_master_key_read_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "testing/account_key_hierarchy.h"
#include "testing/account_session_rig.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::usecases {
namespace {

using models::AccountAuthSnapshotFresh;
using models::AccountAuthSnapshotGiven;
using models::AccountAuthSnapshotStored;
using testing::FakeFault;

constexpr char kSnapshotPassword[] = "correct horse battery staple";
constexpr int64_t kSnapshotAccount = 7;

class AccountKeySnapshotTest : public testing::AccountSessionRig {
 protected:
  void SetUp() override {
    AccountSessionRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    crypto_ = testing::NewAccountKeyCrypto(argon2_.Func());
    first_ = testing::MakeAccountKeyHierarchy(crypto_, kSnapshotPassword, kSnapshotAccount, 1, 1);
    check_ = std::make_shared<AccountMasterKeyCheckUseCase>(crypto_.kek, crypto_.hpke);
    snapshot_ = std::make_shared<AccountAuthSnapshotReadUseCase>(auth_, keyring_, client_, refresh_, clock_);
    master_ = std::make_shared<AccountMasterKeyReadUseCase>(keyring_, check_, client_, library_);
  }

  // The next key epoch, as a key rotation on any device makes it: a new
  // master key with new wraps and the previous-master wrap of the old one.
  testing::AccountKeyHierarchy Rotated(const testing::AccountKeyHierarchy& from) {
    testing::AccountKeyHierarchy next = testing::MakeAccountKeyHierarchy(
        crypto_, kSnapshotPassword, kSnapshotAccount, from.Keys.KeyEpoch + 1, from.Keys.KeysRevision + 1);
    next.Keys.PreviousMaster = crypto_.kek->WrapPreviousMasterV2(from.Master.Key, next.Master.Key);
    return next;
  }
  // The service's account now holds `h`'s keys.
  void Publish(const testing::AccountKeyHierarchy& h) {
    testing::FakeAccount a;
    a.ID = kSnapshotAccount;
    a.Handle = "ann.lee";
    a.KeyEpoch = h.Keys.KeyEpoch;
    a.KeysRevision = h.Keys.KeysRevision;
    a.PublicKey = h.Keys.PublicKey;
    a.PasswordWrap = h.Keys.Password;
    a.RecoveryWrap = h.Keys.Recovery;
    a.SecretsWrap = h.Keys.Secrets;
    a.PreviousMasterWrap = h.Keys.PreviousMaster;
    a.RecoveryPublicKey = models::Bytes(32, 0x5A);
    if (auto old = service_.Account("ann.lee")) a.AuthRevision = old->AuthRevision;
    service_.UpdateAccount(a);
  }
  models::AuthSession SignInWith(const testing::AccountKeyHierarchy& h) {
    Publish(h);
    models::AuthSession session = service_.IssueSession("ann.lee");
    keyring_->SetSession(session);
    return session;
  }
  Result<models::AccountAuthSnapshot> Snapshot(models::AccountAuthSnapshotMode mode,
                                               const models::AuthSession& given = {}) {
    return snapshot_->Execute(Context(), models::AccountAuthSnapshotRequest{mode, given});
  }
  // Protects the library with `h`'s keys and unlocks it with the password;
  // the library generation.
  int64_t UnlockLibraryWith(const testing::AccountKeyHierarchy& h) {
    Result<models::LibraryAccess> stored = access_->Replace(Context(), 1, h.Keys);
    EXPECT_TRUE(stored.ok()) << stored.error().Message();
    if (!stored.ok()) return 0;
    LibraryAccessUnlockUseCase unlock(library_, crypto_.kek, check_);
    EXPECT_FALSE(unlock.Execute(Context(), stored->Generation, kSnapshotPassword));
    return stored->Generation;
  }

  testing::FakeArgon2 argon2_;
  testing::AccountKeyCrypto crypto_;
  testing::AccountKeyHierarchy first_;
  std::shared_ptr<AccountMasterKeyCheckUseCase> check_;
  std::shared_ptr<AccountAuthSnapshotReadUseCase> snapshot_;
  std::shared_ptr<AccountMasterKeyReadUseCase> master_;
};

bool SameKey(const models::MasterKey& a, const models::MasterKey& b) {
  return a.Epoch == b.Epoch && std::equal(a.Key.bytes().begin(), a.Key.bytes().end(), b.Key.bytes().begin());
}

TEST_F(AccountKeySnapshotTest, TheKeySetIsReadCheckedAndRecordedAsSeen) {
  const testing::AccountKeyHierarchy second = Rotated(first_);
  const models::AuthSession session = SignInWith(second);
  Result<models::AccountAuthSnapshot> got = Snapshot(AccountAuthSnapshotStored);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Session, session);
  EXPECT_TRUE(got->Account.KeySet().Equal(second.Keys));
  EXPECT_EQ(got->Account.RecoveryPublicKey.size(), 32u);
  EXPECT_EQ(Renewals(), 0u);

  // The service answering with an older epoch than one seen is a rollback.
  service_.Inject("GET", "/auth/v2/account/keys", {FakeFault::kOlderKeyEpoch});
  EXPECT_EQ(Snapshot(AccountAuthSnapshotStored).error(), consts::ErrMasterKeyEpochRollback);
  EXPECT_EQ(master_->Execute(first_.Keys, 1).error(), consts::ErrMasterKeyEpochRollback);
  EXPECT_EQ(Snapshot(AccountAuthSnapshotStored).error(), Error()) << "the current epoch still reads";
}

TEST_F(AccountKeySnapshotTest, KeySetsThatAreNotTheSessionsAreRefused) {
  const models::AuthSession session = SignInWith(first_);
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  testing::FakeAccount account = *service_.Account("ann.lee");
  const Case cases[] = {
      {"another account", [&] { service_.Inject("GET", "/auth/v2/account/keys", {FakeFault::kWrongAccount}); }},
      {"another credential state",
       [&] {
         testing::FakeAccount changed = account;
         ++changed.AuthRevision;
         service_.UpdateAccount(changed);
       }},
      {"no recovery public key",
       [&] {
         testing::FakeAccount changed = account;
         changed.RecoveryPublicKey.clear();
         service_.UpdateAccount(changed);
       }},
      {"no recovery generation",
       [&] {
         testing::FakeAccount changed = account;
         changed.RecoveryGeneration = 0;
         service_.UpdateAccount(changed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(Snapshot(AccountAuthSnapshotStored).error(), consts::ErrAccountChangedDuringKeyChange);
    service_.UpdateAccount(account);
  }
  EXPECT_EQ(Renewals(), 0u);
  EXPECT_EQ(NewKeyringRepository()->Session(), session);
}

TEST_F(AccountKeySnapshotTest, ARefusedTokenIsRenewedOnceAndOnlyForTheStoredSession) {
  const models::AuthSession session = SignInWith(first_);
  EXPECT_EQ(Snapshot(static_cast<models::AccountAuthSnapshotMode>(3)).error(), consts::ErrRequestInvalid);

  // The given session is used as it is: refused, and never renewed.
  service_.ExpireAccess(session.Access);
  EXPECT_EQ(Snapshot(AccountAuthSnapshotGiven, session).error(), consts::ErrSignInRequired);
  EXPECT_EQ(Snapshot(AccountAuthSnapshotGiven, models::AuthSession{}).error(), consts::ErrSignInRequired);
  EXPECT_EQ(Renewals(), 0u);

  // A token the service calls invalid is not worth a renewal either.
  service_.Inject("GET", "/auth/v2/account/keys", {FakeFault::kStatus, 401, "token-invalid"});
  EXPECT_EQ(Snapshot(AccountAuthSnapshotStored).error(), consts::ErrTokenInvalid);
  EXPECT_EQ(Renewals(), 0u);

  // A plain refusal renews the stored session and reads again with it.
  Result<models::AccountAuthSnapshot> got = Snapshot(AccountAuthSnapshotStored);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(Renewals(), 1u);
  EXPECT_NE(got->Session.Access, session.Access);
  EXPECT_EQ(NewKeyringRepository()->Session(), got->Session);
  EXPECT_EQ(service_.RequestsTo("/auth/v2/account/keys").back().Header("Authorization"),
            "Bearer " + got->Session.Access);

  // A refused renewal ends it: the session is gone.
  service_.ExpireAccess(got->Session.Access);
  service_.Inject("POST", "/auth/v2/session/refresh", {FakeFault::kStatus, 401});
  EXPECT_EQ(Snapshot(AccountAuthSnapshotStored).error(), consts::ErrSignInRequired);
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
  EXPECT_EQ(Snapshot(AccountAuthSnapshotStored).error(), consts::ErrSignInRequired);
}

TEST_F(AccountKeySnapshotTest, AFreshSnapshotRenewsASessionThatWouldNotLastForAnAction) {
  const models::AuthSession session = SignInWith(first_);
  // 200 seconds of the access token left.
  clock_->Advance(std::chrono::seconds(session.AccessExpiresAt - 200 - UnixSeconds(clock_->Now())));
  EXPECT_TRUE(Snapshot(AccountAuthSnapshotStored).ok()) << "a stored snapshot does not mind";
  EXPECT_EQ(Renewals(), 0u);

  service_.RenewedAccessLifetime(900 + 1500);
  Result<models::AccountAuthSnapshot> got = Snapshot(AccountAuthSnapshotFresh);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(Renewals(), 1u);
  EXPECT_EQ(got->Session.AccessExpiresAt, session.AccessExpiresAt + 1500);
  EXPECT_TRUE(got->Account.KeySet().Equal(first_.Keys));
  EXPECT_EQ(service_.RequestsTo("/auth/v2/account/keys").size(), 2u) << "the keys are not read again";

  // A renewal that again brings a short-lived token is no good for an action.
  clock_->Advance(std::chrono::seconds(got->Session.AccessExpiresAt - 100 - UnixSeconds(clock_->Now())));
  service_.RenewedAccessLifetime(900 + 1500 + 200);
  EXPECT_EQ(Snapshot(AccountAuthSnapshotFresh).error(), consts::ErrSignInRequired);
  EXPECT_EQ(Renewals(), 2u);
}

TEST_F(AccountKeySnapshotTest, TheMasterKeyComesFromMemoryOrTheUnlockedLibrary) {
  // Nothing here at all.
  EXPECT_EQ(master_->Execute(first_.Keys, 2).error(), consts::ErrAccountLocked);

  // The library unlocked for this account and generation, nothing in memory.
  const int64_t generation = UnlockLibraryWith(first_);
  Result<models::MasterKey> got = master_->Execute(first_.Keys, generation);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(SameKey(*got, first_.Master));
  EXPECT_EQ(master_->Execute(first_.Keys, generation + 1).error(), consts::ErrAccountLocked)
      << "another generation of the library access";
  library_->Lock();
  EXPECT_EQ(master_->Execute(first_.Keys, generation).error(), consts::ErrAccountLocked);

  // The key held in memory.
  ASSERT_FALSE(keyring_->SetMaster(kSnapshotAccount, first_.Master));
  got = master_->Execute(first_.Keys, generation);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(SameKey(*got, first_.Master));
}

TEST_F(AccountKeySnapshotTest, TwoRotationsElsewhereDoNotLockThisMachineOut) {
  // This machine holds the epoch-1 key; another device rotates twice.
  ASSERT_FALSE(keyring_->SetMaster(kSnapshotAccount, first_.Master));
  const testing::AccountKeyHierarchy second = Rotated(first_);
  const testing::AccountKeyHierarchy third = Rotated(second);
  SignInWith(third);
  Result<models::AccountAuthSnapshot> snapshot = Snapshot(AccountAuthSnapshotStored);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().Message();
  EXPECT_FALSE(snapshot->Account.PreviousMaster.empty());

  // The held key cannot open the new set, and is not kept to be compared
  // with its previous-master wrap (which leads to the epoch-2 key) later.
  EXPECT_EQ(master_->Execute(snapshot->Account.KeySet(), 1).error(), consts::ErrAccountLocked);
  EXPECT_FALSE(keyring_->Master(kSnapshotAccount).has_value());

  // Signing in again opens the new key with the password and holds it.
  Result<models::MasterKey> opened = OpenAccountPassword(*crypto_.kek, *check_, kSnapshotPassword, third.Keys);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  ASSERT_FALSE(keyring_->SetMaster(kSnapshotAccount, *opened));
  Result<models::MasterKey> got = master_->Execute(snapshot->Account.KeySet(), 1);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(SameKey(*got, third.Master));
}

TEST_F(AccountKeySnapshotTest, AHeldKeyThatDoesNotFitGivesWayToTheLibrarysKey) {
  const testing::AccountKeyHierarchy second = Rotated(first_);
  const int64_t generation = UnlockLibraryWith(second);
  struct Case {
    const char* name;
    models::MasterKey held;
    bool kept;  // still held afterwards
  };
  const testing::AccountKeyHierarchy stranger =
      testing::MakeAccountKeyHierarchy(crypto_, kSnapshotPassword, kSnapshotAccount, 2, 2);
  const testing::AccountKeyHierarchy third = Rotated(second);
  const Case cases[] = {
      {"an older epoch", first_.Master, false},
      {"the same epoch, another key", stranger.Master, false},
      {"a newer epoch than the set read", third.Master, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(keyring_->DeleteMaster(kSnapshotAccount));
    ASSERT_FALSE(keyring_->SetMaster(kSnapshotAccount, c.held));
    Result<models::MasterKey> got = master_->Execute(second.Keys, generation);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_TRUE(SameKey(*got, second.Master));
    const std::optional<models::MasterKey> held = keyring_->Master(kSnapshotAccount);
    EXPECT_EQ(held.has_value(), c.kept);
  }
}

}  // namespace
}  // namespace hollvane::usecases
