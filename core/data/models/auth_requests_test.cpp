/*
 * Checks the helpers around the account requests: mode ranges, stage text keys, the purpose
 * numbers shared with actions, and how a credential preparation relates to its metadata and to an
 * account's keys. An Error converts to true when it holds an error, so EXPECT_FALSE on one means
 * success.
 */
#include "core/data/models/auth_requests.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "testing/account_fixtures.h"

namespace hollvane::models {
namespace {

TEST(AccountModes, ValuesOutsideTheListAreInvalidRequests) {
  EXPECT_FALSE(CheckMode(AccountAuthSnapshotStored));
  EXPECT_FALSE(CheckMode(AccountAuthSnapshotGiven));
  // 3 is the first value past the snapshot modes; the two-value enumerations below are tried with
  // 2, and once with 255, the largest a uint8_t holds.
  EXPECT_TRUE(errors::Is(CheckMode(static_cast<AccountAuthSnapshotMode>(3)), consts::ErrRequestInvalid));
  EXPECT_FALSE(CheckMode(AccountAdmissionFinal));
  EXPECT_TRUE(errors::Is(CheckMode(static_cast<AccountAdmissionMode>(2)), consts::ErrRequestInvalid));
  EXPECT_FALSE(CheckMode(AccountAuthResponseDurable));
  EXPECT_TRUE(errors::Is(CheckMode(static_cast<AccountAuthResponseMode>(2)), consts::ErrRequestInvalid));
  EXPECT_TRUE(errors::Is(CheckMode(static_cast<AccountAuthResponseMode>(255)), consts::ErrRequestInvalid));
}

TEST(AccountSignInStage, ScreenTextKeys) {
  EXPECT_EQ(AccountSignInStageTextKey(AccountSignInAuthenticating), "sign_in_authenticating");
  EXPECT_EQ(AccountSignInStageTextKey(AccountSignInReadingKeys), "sign_in_reading_keys");
  EXPECT_EQ(AccountSignInStageTextKey(AccountSignInCheckingKeys), "sign_in_checking_keys");
  EXPECT_EQ(AccountSignInStageTextKey(static_cast<AccountSignInStage>(3)), "");
}

// Code that compares the two enumerations directly relies on these numbers, so renumbering either
// one has to fail here.
TEST(CredentialChangePurpose, EqualsTheActionPurposesOfTheSameChanges) {
  EXPECT_EQ(CredentialChangePassword, ActionPasswordChange);
  EXPECT_EQ(CredentialChangeStartOver, ActionStartOver);
}

TEST(AccountCredentialPreparation, ValidExactlyWhenItsMetadataIs) {
  AccountCredentialPreparation p;
  // Assigns the metadata base alone; the preparation's own members keep their defaults.
  static_cast<OpaqueMetadata&>(p) = OpaqueMetadata{1, Bytes(32, 1), 3, Bytes(16, 2)};
  EXPECT_TRUE(p.Valid());  // whatever the record and challenge hold
  p.Record = Bytes(1, 0);
  // An operation id of 3 bytes is not a usable attempt id, yet Valid still holds, since it looks
  // at the metadata alone.
  p.OperationID = Bytes(3, 0);
  EXPECT_TRUE(p.Valid());
  EXPECT_TRUE(p.Equal(p.Metadata()));
  // 15 bytes of salt instead of 16 are enough to make the metadata invalid.
  p.KSFSalt.pop_back();
  EXPECT_FALSE(p.Valid());
}

TEST(NativeAccount, CredentialTargetJoinsThePreparationWithTheCurrentKeys) {
  NativeAccount account;
  account.KeySet() = testing::ProtectedKeySet(7, 3, 5);
  account.PreviousMaster = testing::KeyCell(4, 2);
  account.RecoveryGeneration = 6;
  account.RecoveryPublicKey = Bytes(32, 0x99);
  AccountCredentialPreparation prep;
  static_cast<OpaqueMetadata&>(prep) = OpaqueMetadata{1, Bytes(32, 1), 3, Bytes(16, 2)};
  prep.Record = Bytes(192, 0x0C);

  // Each field is compared with its source, so two wraps swapped in CredentialTarget would show up
  // as a mismatch.
  const RecoveryTarget t = account.CredentialTarget(prep);
  EXPECT_EQ(t.ProfileID, 1);
  EXPECT_EQ(t.CredentialID, prep.CredentialID);
  EXPECT_EQ(t.KSFSalt, prep.KSFSalt);
  EXPECT_EQ(t.Record, prep.Record);
  EXPECT_EQ(t.PublicKey, account.PublicKey);
  EXPECT_EQ(t.KeyEpoch, 3u);
  EXPECT_EQ(t.PasswordWrap, account.Password);
  EXPECT_EQ(t.RecoveryWrap, account.Recovery);
  EXPECT_EQ(t.SecretsWrap, account.Secrets);
  EXPECT_EQ(t.PreviousMasterWrap, account.PreviousMaster);
  EXPECT_EQ(t.RecoveryPublicKey, account.RecoveryPublicKey);
  EXPECT_EQ(t.RecoveryGeneration, 6);
  // CredentialTarget doesn't set this member, so it keeps its empty default, and the target must
  // still validate.
  EXPECT_TRUE(t.PasswordWrapEnc.empty());
  EXPECT_FALSE(t.Validate());
}

}  // namespace
}  // namespace hollvane::models
