// The password change end to end: the real preparation, action proof,
// pending store and continuation against the fake account service over
// 127.0.0.1, a migrated library database protected by the account's keys,
// and the real keyring of the test session.
#include "core/usecases/account/account_password_change_use_case.h"

#include <gtest/gtest.h>

#include <set>

#include "core/data/consts/errors.h"
#include "testing/account_password_change_rig.h"

namespace hollvane::usecases {
namespace {

using testing::FakeFault;
using testing::FakeFaultSpec;

constexpr const char* kChangeHandle = testing::kChangeRigHandle;
constexpr const char* kChangeNewPassword = testing::kChangeRigNewPassword;
// Full paths as the fake service logs them, prefix included.
constexpr char kChangePreparePath[] = "/auth/v2/credentials/prepare";
constexpr char kChangeActionPath[] = "/auth/v2/actions/prepare";
constexpr char kChangeCommitPath[] = "/auth/v2/credentials/commit";

class AccountPasswordChangeTest : public testing::AccountPasswordChangeRig {
 protected:
  // The default handle has an "@" and capitals on purpose, so an ordinary change also goes through
  // the handle's normalisation. An empty Error means the change succeeded.
  Error Change(const std::string& current, const std::string& next = kChangeNewPassword,
               const std::string& handle = "@Ann.Lee") {
    return change_->Execute(Context(), registered_.Keys.AccountID, current, next, handle);
  }
};

TEST_F(AccountPasswordChangeTest, TheNewPasswordReplacesTheOldEverywhereAndTheRecoveryStays) {
  // Copied by value, so the change cannot alter the state it is compared with later.
  const testing::FakeAccount before = *service_.Account(kChangeHandle);
  ASSERT_FALSE(Change(testing::kSignInRigPassword));

  const testing::FakeAccount after = *service_.Account(kChangeHandle);
  // Exactly one more: a commit applied twice would raise the revision by 2.
  EXPECT_EQ(after.KeysRevision, before.KeysRevision + 1);
  EXPECT_EQ(after.AuthRevision, before.AuthRevision + 1);
  EXPECT_EQ(after.RecoveryGeneration, before.RecoveryGeneration);
  EXPECT_TRUE(models::SameBytes(after.RecoveryWrap, before.RecoveryWrap));
  EXPECT_FALSE(models::SameBytes(after.PasswordWrap, before.PasswordWrap));
  EXPECT_FALSE(RecordStored());

  const models::LibraryAccess library = access_->Read(Context()).value();
  EXPECT_EQ(library.Keys.KeysRevision, before.KeysRevision + 1);
  EXPECT_TRUE(models::SameBytes(library.Keys.Recovery, registered_.Keys.Recovery))
      << "the recovery wrap is kept byte for byte";
  // The library and the service must hold the same wrap, or the password that signs in would not
  // be the one that opens the library.
  EXPECT_TRUE(models::SameBytes(library.Keys.Password, after.PasswordWrap));

  // The old password has to fail in two independent places: here on the wrap in the local library,
  // and below on the credential at the service. Each gives its own error.
  EXPECT_TRUE(errors::Is(NextRunUnlock(testing::kSignInRigPassword), consts::ErrEncryptionPasswordWrong));
  EXPECT_FALSE(NextRunUnlock(kChangeNewPassword));
  EXPECT_TRUE(errors::Is(SignInWith(testing::kSignInRigPassword), consts::ErrOpaqueCredentialsInvalid));
  EXPECT_FALSE(SignInWith(kChangeNewPassword));

  // One request key for the preparation, the proof and the commit.
  std::set<std::string> keys;
  // A set keeps equal strings once, so three requests with one key leave one entry.
  for (const char* path : {kChangePreparePath, kChangeActionPath, kChangeCommitPath}) {
    const auto requests = service_.RequestsTo(path);
    ASSERT_EQ(requests.size(), 1u) << path;
    keys.insert(requests[0].Header("Idempotency-Key"));
  }
  EXPECT_EQ(keys.size(), 1u);
  // Missing headers would collapse into a single entry as well; the length rules that out.
  EXPECT_EQ(keys.begin()->size(), 22u);
}

TEST_F(AccountPasswordChangeTest, RefusalsBeforeTheServiceIsAsked) {
  struct Case {
    const char* name;
    std::string current, next, handle;
    int64_t id;  // 0: the account's own
    Error want;
    size_t requests;  // to the service, all told
  };
  // Shows that the phrase is strong by itself, so its refusal further down can only come from
  // matching the stored signature.
  ASSERT_EQ(strength_->Execute("Orchard Lamplight 1957 quietly"), consts::PasswordStrong)
      << "weak below only as the user's own words";
  ASSERT_FALSE(state_->Set(Context(), "account_signature", "Orchard Lamplight 1957 quietly"));
  // The first row is wrong in three ways at once, with an empty current password, a weak new one
  // and a bad handle, so its expected error also fixes the order of the checks.
  const Case cases[] = {
      {"empty current password before anything else", "", "weak", "not a handle!", 0,
       consts::ErrReauthenticationRequired, 0},
      {"a handle that is no public name", testing::kSignInRigPassword, kChangeNewPassword, "@ann lee", 0,
       consts::ErrHandleInvalid, 0},
      {"a short new password", testing::kSignInRigPassword, "short", "ann.lee", 0, consts::ErrEncryptionPasswordWeak,
       0},
      {"the stored signature as the new password", testing::kSignInRigPassword, "Orchard Lamplight 1957 quietly",
       "ann.lee", 0, consts::ErrEncryptionPasswordWeak, 0},
      {"another account id", testing::kSignInRigPassword, kChangeNewPassword, "ann.lee", 999,
       consts::ErrAccountChangedDuringKeyChange, 1},
      {"account id 0 from an empty view", testing::kSignInRigPassword, kChangeNewPassword, "ann.lee", -1,
       consts::ErrAccountChangedDuringKeyChange, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service's log also holds requests made before this case, so only the growth is counted.
    const size_t before = service_.Requests().size();
    // Turns the table's marker into the id passed: -1 becomes 0, 0 becomes the registered
    // account's id, and 999 stays 999.
    const int64_t id = c.id == -1 ? 0 : c.id == 0 ? registered_.Keys.AccountID : c.id;
    const Error err = change_->Execute(Context(), id, c.current, c.next, c.handle);
    EXPECT_TRUE(errors::Is(err, c.want)) << err.Message();
    const auto all = service_.Requests();
    EXPECT_EQ(all.size() - before, c.requests);
    // The two rows with a foreign id may read the account's keys, since the mismatch shows only in
    // that answer; no other request is allowed.
    for (size_t i = before; i < all.size(); ++i) EXPECT_EQ(all[i].path, "/auth/v2/account/keys");
  }
  EXPECT_TRUE(service_.RequestsTo(kChangePreparePath).empty());
  EXPECT_FALSE(RecordStored());
}

TEST_F(AccountPasswordChangeTest, AStoredRequestRefusesEveryChangeAndSendsNothing) {
  // A change whose commit answer is lost stays stored.
  service_.Inject("POST", kChangeCommitPath, FakeFaultSpec(FakeFault::kDropAfterCommit));
  // The fault drops the answer after the service has applied the commit, so an error here is the
  // expected outcome and the record must outlive it.
  ASSERT_TRUE(Change(testing::kSignInRigPassword));
  ASSERT_TRUE(RecordStored());

  const size_t before = service_.Requests().size();
  // The service already holds the new password, so it is the right current one here; the refusal
  // comes from the stored record and not from a wrong password.
  EXPECT_TRUE(errors::Is(Change(kChangeNewPassword, "another Quite long pass 88"), consts::ErrRegistrationAnswerUnknown));
  EXPECT_EQ(service_.Requests().size(), before);
}

TEST_F(AccountPasswordChangeTest, AWrongCurrentPasswordCommitsNothing) {
  const testing::FakeAccount before = *service_.Account(kChangeHandle);
  // A wrong password that is not empty passes the local checks and is found out only by the proof,
  // after the preparation but before anything is staged.
  const Error err = Change("not the password at all");
  EXPECT_TRUE(errors::Is(err, consts::ErrOpaqueCredentialsInvalid)) << err.Message();
  EXPECT_TRUE(service_.RequestsTo(kChangeCommitPath).empty());
  EXPECT_FALSE(RecordStored());
  EXPECT_TRUE(models::SameBytes(service_.Account(kChangeHandle)->Record, before.Record));
  // The old password must still work both for the local library and at the service, since neither
  // side was changed.
  EXPECT_FALSE(NextRunUnlock(testing::kSignInRigPassword));
  EXPECT_FALSE(SignInWith(testing::kSignInRigPassword));
}

TEST_F(AccountPasswordChangeTest, ALostCommitAnswerLeavesTheChangeForTheResumeCheckWithTheNewPassword) {
  service_.Inject("POST", kChangeCommitPath, FakeFaultSpec(FakeFault::kDropAfterCommit));
  const Error err = Change(testing::kSignInRigPassword);
  EXPECT_TRUE(errors::Is(err, consts::ErrRegistrationAnswerUnknown)) << err.Message();
  ASSERT_TRUE(RecordStored());
  // For now the two sides differ: the service has the new wrap and this library still opens with
  // the old password.
  EXPECT_FALSE(NextRunUnlock(testing::kSignInRigPassword)) << "nothing changed here yet";

  // The resume takes the new password, because that is the one the service accepts once the commit
  // has been applied.
  const AccountInfoOutcome resumed = pending_->Execute(Context(), kChangeNewPassword);
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  EXPECT_TRUE(resumed.Info.Status.Unlocked);
  EXPECT_FALSE(RecordStored());
  // The two are the commit whose answer was lost and its resend. The equal key lets the service
  // recognise the second as the same request.
  EXPECT_EQ(service_.RequestsTo(kChangeCommitPath).size(), 2u) << "resent once, with the same key";
  EXPECT_EQ(service_.RequestsTo(kChangeCommitPath)[0].Header("Idempotency-Key"),
            service_.RequestsTo(kChangeCommitPath)[1].Header("Idempotency-Key"));
  // Only the resume moves the local library to the new password, which reverses the result seen
  // before it.
  EXPECT_TRUE(errors::Is(NextRunUnlock(testing::kSignInRigPassword), consts::ErrEncryptionPasswordWrong));
  EXPECT_FALSE(NextRunUnlock(kChangeNewPassword));
}

}  // namespace
}  // namespace hollvane::usecases
