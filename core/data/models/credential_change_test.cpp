/*
 * Checks the rules a credential change passes through, from the authority that asks for it to the
 * request that commits it. Fixture builders give an account, an authority and an operation that
 * agree with one another: account 7, auth revision 4, keys revision 5, recovery generation 3, key
 * epoch 2. The tests start from that agreeing state, change a value or two and look for the exact
 * error, so a changed fixture number can break cases far from it. The later tests follow an action
 * target as it is checked, joined with an operation, turned into a key set and turned into a
 * commit request.
 */
#include "core/data/models/credential_change.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <limits>

#include "core/data/consts/errors.h"
#include "testing/account_fixtures.h"

namespace hollvane::models {
namespace {

using testing::KeyCell;
using testing::ProtectedKeySet;

// A revision or version at this value has no successor, since adding one would overflow the signed
// type. The cases below use it to show that such a state is refused before anything is raised.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Fills the token with 32 consecutive byte values, so Token() holds 0 to 31 and Token(1) holds 1
// to 32. The two differ in every byte, and neither is the zero token that Valid() refuses.
SessionToken Token(uint8_t first = 0) {
  std::array<uint8_t, 32> raw;
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(first + i);
  return SessionToken(raw);
}

// The fill value marks where metadata came from: 32 bytes of it form the credential ID and 16
// bytes the salt. Metadata(1) belongs to the account and Metadata(2) to the operation, so a test
// can tell which one was copied. The key ID is 3 whatever the fill.
OpaqueMetadata Metadata(uint8_t fill = 1) { return OpaqueMetadata{1, Bytes(32, fill), 3, Bytes(16, fill)}; }

// The stored state that the checks compare against. ProtectedKeySet(7, 2, 5) supplies the keys of
// account 7 at epoch 2 and keys revision 5, which is why Authority() below names the same 7, 4 and
// 5.
CredentialAccount Account() {
  CredentialAccount a;
  a.Credential = {7, 4, 2, Metadata(1), Bytes(192, 0x10)};
  a.Keys.KeySet() = ProtectedKeySet(7, 2, 5);
  a.Keys.AuthRevision = 4;
  a.Keys.RecoveryGeneration = 3;
  a.Handle = "ann.lee";
  a.RecoveryPublicKey = Bytes(32, 0x22);
  return a;
}

// Agrees with Account() in account and both revisions, and with Operation() in purpose and token
// as well. Unchanged, it passes both Matches methods, so a failure in a case comes from what that
// case changed.
CredentialChangeAuthority Authority() {
  CredentialChangeAuthority a;
  a.Purpose = CredentialChangePassword;
  a.Token = Token();
  a.AccountID = 7;
  a.AuthRevision = 4;
  a.KeysRevision = 5;
  return a;
}

// The challenge repeats the account's handle, revisions and generation, and AuthorityHash is the
// hash of the same token that Authority() carries. ExpiresAt is 2000, so the tests pick clock
// values around it: 1999 is in time and 2000 is too late.
CredentialOperation Operation() {
  CredentialOperation op;
  op.Preparation.OperationID.fill(9);
  op.Preparation.Metadata = Metadata(2);
  op.Preparation.Challenge.Origin = "https://auth.example.com";
  op.Preparation.Challenge.Handle = "ann.lee";
  op.Preparation.Challenge.AccountID = 7;
  op.Preparation.Challenge.AuthRevision = 4;
  op.Preparation.Challenge.KeysRevision = 5;
  op.Preparation.Challenge.RecoveryGeneration = 3;
  op.Purpose = CredentialChangePassword;
  op.AuthorityHash = Token().Hash();
  op.AuthVersion = 2;
  op.ExpiresAt = 2000;
  return op;
}

// An empty Error as want means that success is expected. Otherwise the error is matched with
// errors::Is and not by its text, and both messages are printed on failure because several cases
// differ just in which error comes back.
void ExpectError(const Error& got, const Error& want) {
  if (!want) {
    EXPECT_FALSE(got) << got.Message();
  } else {
    EXPECT_TRUE(errors::Is(got, want)) << "got \"" << got.Message() << "\", want \"" << want.Message() << "\"";
  }
}

// Rebuilds the hashed document by hand, so a change in member order, spacing, escaping or the
// domain string fails here. The TokenHash numbers belong to the bytes 0 to 31 of Token(); changing
// that fixture means changing the literal too.
TEST(CredentialChangeAuthority, RequestHashIsTheDigestOfTheStandardEncoding) {
  // The exact document the hash covers, with "<", ">" and "&" escaped.
  const std::string doc =
      R"({"Domain":"hollvane/auth/credential-operation/v1","AccountID":7,"Purpose":1,"TokenHash":[99,13,205,41,)"
      R"(102,196,51,102,145,18,84,72,187,178,91,79,244,18,164,156,115,45,178,200,171,193,184,88,27,215,16,221],)"
      R"("Key":"a\u003cb\u003e\u0026\"\\c~"})";
  Bytes32 want{};
  SHA256(reinterpret_cast<const unsigned char*>(doc.data()), doc.size(), want.data());
  Result<Bytes32> got = Authority().RequestHash("a<b>&\"\\c~");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, want);

  // Purpose and token are part of the document, so the same key "k" gives another hash under
  // another purpose or token. A key reused for a different change is therefore not taken for a
  // repeat.
  CredentialChangeAuthority start_over = Authority();
  start_over.Purpose = CredentialChangeStartOver;
  EXPECT_NE(*start_over.RequestHash("k"), *Authority().RequestHash("k"));
  CredentialChangeAuthority other_token = Authority();
  other_token.Token = Token(1);
  EXPECT_NE(*other_token.RequestHash("k"), *Authority().RequestHash("k"));
}

// Pins the accepted keys: 1 to 128 bytes, with 0x21 and 0x7E as the lowest and highest byte seen
// to pass. Space (0x20) and DEL (0x7F) sit just outside the two ends.
TEST(CredentialChangeAuthority, RequestHashRefusesBadKeys) {
  struct Case {
    const char* name;
    std::string key;
    bool ok;
  };
  // The NUL case gives the length 3 explicitly. Built from the literal alone, the string would end
  // at the NUL and become "a", which is an acceptable key, and the case would test nothing.
  const Case cases[] = {
      {"empty", "", false},
      {"129 bytes", std::string(129, 'k'), false},
      {"128 bytes of 0x7E", std::string(128, '~'), true},
      {"0x21", "!", true},
      {"space", "a b", false},
      {"DEL", "a\x7F", false},
      {"non-ASCII", "a\xC3\xA9", false},
      {"NUL", std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bytes32> got = Authority().RequestHash(c.key);
    EXPECT_EQ(got.ok(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(errors::Is(got.error(), consts::ErrRequestInvalid));
    }
  }
}

// Shows which parts belong to which purpose: a part that is missing, has the wrong length or
// belongs to another purpose makes the request invalid.
TEST(CredentialCommitRequest, ValidByPurpose) {
  auto base = [](CredentialChangePurpose purpose) {
    CredentialCommitRequest r;
    r.Authority = Authority();
    r.Authority.Purpose = purpose;
    r.OperationID.fill(1);
    return r;
  };
  // A password change carries a 192-byte record and an 88-byte wrap, with no signature and no
  // target.
  auto password = [&] {
    CredentialCommitRequest r = base(CredentialChangePassword);
    r.Record = Bytes(192, 1);
    r.PasswordWrap = Bytes(88, 1);
    return r;
  };
  // The target is default-constructed and the request still counts as valid, so Valid() asks for
  // its presence and does not judge its contents. The signature has to be 64 bytes.
  auto recovery = [&] {
    CredentialCommitRequest r = base(CredentialChangeRecovery);
    r.RecoveryTarget = std::make_shared<RecoveryTarget>();
    r.Signature = Bytes(64, 1);
    return r;
  };
  // Start over is confirmed by the typed handle in place of a signature. Valid() does not compare
  // that handle with the account; CheckStartOverTarget does so later.
  auto start_over = [&] {
    CredentialCommitRequest r = base(CredentialChangeStartOver);
    r.RecoveryTarget = std::make_shared<RecoveryTarget>();
    r.ConfirmHandle = "ann.lee";
    return r;
  };
  struct Case {
    const char* name;
    CredentialCommitRequest request;
    bool valid;
  };
  std::vector<Case> cases = {
      {"password", password(), true},
      {"recovery", recovery(), true},
      {"start over", start_over(), true},
  };
  // Takes the request by value, so a change stays within its own case. Starting from a request
  // that is valid as built means the one change is what makes it invalid.
  auto add = [&](const char* name, CredentialCommitRequest r, void (*change)(CredentialCommitRequest&)) {
    change(r);
    cases.push_back({name, std::move(r), false});
  };
  add("zero operation id", password(), [](CredentialCommitRequest& r) { r.OperationID.fill(0); });
  add("zero token", password(), [](CredentialCommitRequest& r) { r.Authority.Token = SessionToken(); });
  add("password with a signature", password(), [](CredentialCommitRequest& r) { r.Signature = Bytes(64, 1); });
  add("password with a target", password(),
      [](CredentialCommitRequest& r) { r.RecoveryTarget = std::make_shared<RecoveryTarget>(); });
  // Drops one byte from 88 to 87, which shows that the length is compared exactly and not just
  // tested for being non-empty.
  add("password with a 87-byte wrap", password(), [](CredentialCommitRequest& r) { r.PasswordWrap.pop_back(); });
  add("recovery with a 63-byte signature", recovery(), [](CredentialCommitRequest& r) { r.Signature.pop_back(); });
  add("recovery without a target", recovery(), [](CredentialCommitRequest& r) { r.RecoveryTarget.reset(); });
  add("recovery with a record", recovery(), [](CredentialCommitRequest& r) { r.Record = Bytes(192, 1); });
  add("start over without a confirmation", start_over(), [](CredentialCommitRequest& r) { r.ConfirmHandle.clear(); });
  add("start over with a signature", start_over(), [](CredentialCommitRequest& r) { r.Signature = Bytes(64, 1); });
  // The other fields still fit a password change, so the refusal comes from the purpose value
  // alone.
  add("purpose 3", password(),
      [](CredentialCommitRequest& r) { r.Authority.Purpose = static_cast<CredentialChangePurpose>(3); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request.Valid(), c.valid);
  }
}

// Callers see one error even when several things differ, so the order of the comparisons is part
// of the behaviour: account, then auth revision, then keys revision.
TEST(CredentialAccount, MatchesReportsTheFirstDifferenceInOrder) {
  struct Case {
    const char* name;
    void (*change)(CredentialChangeAuthority&, CredentialAccount&);
    Error want;
  };
  // The cases with ID 0 or an unraisable revision set both sides to the same value, so the refusal
  // cannot come from a mismatch. A keys revision of 0 is set on the authority alone and still
  // gives ErrRequestInvalid, not ErrAccountKeysChanged, so the range check runs before that
  // comparison.
  const Case cases[] = {
      {"same", [](CredentialChangeAuthority&, CredentialAccount&) {}, Error()},
      {"all three differ: the account first",
       [](CredentialChangeAuthority& a, CredentialAccount&) {
         // Against the account's 7, 4 and 5 these three values all differ, so the error returned
         // tells which comparison runs first.
         a.AccountID = 8;
         a.AuthRevision = 5;
         a.KeysRevision = 6;
       },
       consts::ErrAccountChangedDuringKeyChange},
      {"revisions differ: the credential first",
       [](CredentialChangeAuthority& a, CredentialAccount&) {
         // The account ID still agrees here, which leaves the two revisions to compete; the
         // credential error wins over the keys error.
         a.AuthRevision = 5;
         a.KeysRevision = 6;
       },
       consts::ErrCredentialChanged},
      {"keys revision differs", [](CredentialChangeAuthority& a, CredentialAccount&) { a.KeysRevision = 6; },
       consts::ErrAccountKeysChanged},
      {"authority account id 0",
       [](CredentialChangeAuthority& a, CredentialAccount& c) { a.AccountID = c.Credential.AccountID = 0; },
       consts::ErrRequestInvalid},
      {"authority keys revision 0", [](CredentialChangeAuthority& a, CredentialAccount&) { a.KeysRevision = 0; },
       consts::ErrRequestInvalid},
      {"auth revision cannot be raised",
       [](CredentialChangeAuthority& a, CredentialAccount& c) { a.AuthRevision = c.Credential.AuthRevision = kMax; },
       consts::ErrRequestInvalid},
      {"keys revision cannot be raised",
       [](CredentialChangeAuthority& a, CredentialAccount& c) { a.KeysRevision = c.Keys.KeysRevision = kMax; },
       consts::ErrRequestInvalid},
      {"auth version cannot be raised",
       [](CredentialChangeAuthority&, CredentialAccount& c) { c.Credential.AuthVersion = kMax; },
       consts::ErrRequestInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are built afresh for each case, because a change may write to either of them.
    CredentialChangeAuthority authority = Authority();
    CredentialAccount account = Account();
    c.change(authority, account);
    ExpectError(account.Matches(authority), c.want);
  }
}

// The credential ID and salt come from the metadata passed in, fill 2, while record, wraps, epoch,
// recovery key and generation are the account's own. CheckTarget relies on the same split to find
// what a caller altered.
TEST(CredentialAccount, TargetIsTheCurrentStateUnderNewMetadata) {
  const CredentialAccount a = Account();
  const RecoveryTarget t = a.Target(Metadata(2));
  EXPECT_EQ(t.CredentialID, Bytes(32, 2));
  EXPECT_EQ(t.KSFSalt, Bytes(16, 2));
  EXPECT_EQ(t.Record, a.Credential.Record);
  EXPECT_EQ(t.PasswordWrap, a.Keys.Password);
  EXPECT_EQ(t.SecretsWrap, a.Keys.Secrets);
  EXPECT_EQ(t.KeyEpoch, 2u);
  EXPECT_EQ(t.RecoveryPublicKey, a.RecoveryPublicKey);
  EXPECT_EQ(t.RecoveryGeneration, 3);
  EXPECT_TRUE(t.PasswordWrapEnc.empty());
}

// The target may bring a new password wrap, but it has to keep the keys, epoch and generation. A
// password wrap of the wrong kind or epoch gives ErrKeyWrapsMismatch; the other refused changes
// give ErrRequestInvalid.
TEST(CredentialAccount, CheckTargetKeepsEveryKey) {
  struct Case {
    const char* name;
    void (*change)(RecoveryTarget&);
    Error want;
  };
  // KeyCell takes the kind first and the epoch second: 1 is the password wrap, 2 recovery, 3
  // secrets and 4 the previous master. The changed secrets wrap has the right kind 3 and epoch 2
  // and is still refused, because it must equal the account's.
  const Case cases[] = {
      {"new credential and password wrap", [](RecoveryTarget&) {}, Error()},
      {"record and key id are not compared", [](RecoveryTarget& t) { t.Record = Bytes(3, 0); }, Error()},
      {"password wrap at another epoch", [](RecoveryTarget& t) { t.PasswordWrap = KeyCell(1, 3); },
       consts::ErrKeyWrapsMismatch},
      {"password wrap of another kind", [](RecoveryTarget& t) { t.PasswordWrap = KeyCell(2, 2); },
       consts::ErrKeyWrapsMismatch},
      {"secrets changed", [](RecoveryTarget& t) { t.SecretsWrap = KeyCell(3, 2, 0x01); }, consts::ErrRequestInvalid},
      {"salt differs from the metadata", [](RecoveryTarget& t) { t.KSFSalt = Bytes(16, 7); },
       consts::ErrRequestInvalid},
      {"epoch raised", [](RecoveryTarget& t) { t.KeyEpoch = 3; }, consts::ErrRequestInvalid},
      {"previous-master wrap added", [](RecoveryTarget& t) { t.PreviousMasterWrap = KeyCell(4, 1); },
       consts::ErrRequestInvalid},
      {"recovery generation raised", [](RecoveryTarget& t) { t.RecoveryGeneration = 4; }, consts::ErrRequestInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CredentialAccount a = Account();
    OpaqueMetadata metadata = Metadata(2);
    RecoveryTarget t = a.Target(metadata);
    // Gives the target a password wrap with bytes of its own, so the first case proves that a new
    // wrap is accepted as long as it is of kind 1 at the account's epoch 2.
    t.PasswordWrap = KeyCell(1, 2, 0x77);
    c.change(t);
    // Changes the key ID from 3 to 99 after the target was built. The accepted cases still pass,
    // which shows that it plays no part in the comparison.
    metadata.AuthKeyID = 99;
    ExpectError(a.CheckTarget(metadata, t), c.want);
  }
}

// Builds a target that passes CheckStartOverTarget against Account(): epoch 2 becomes 3,
// generation 3 becomes 4, both public keys are new and the three wraps are at epoch 3. The
// previous-master wrap is cleared because a start over may not carry one. The metadata has to be
// the Metadata(2) that the check is later given.
RecoveryTarget StartOverTarget(const CredentialAccount& a) {
  RecoveryTarget t = a.Target(Metadata(2));
  t.KeyEpoch = 3;
  t.RecoveryGeneration = 4;
  t.PublicKey = Bytes(32, 0x33);
  t.RecoveryPublicKey = Bytes(32, 0x44);
  t.PasswordWrap = KeyCell(1, 3);
  t.RecoveryWrap = KeyCell(2, 3);
  t.SecretsWrap = KeyCell(3, 3);
  t.PreviousMasterWrap.clear();
  return t;
}

// Start over needs new public keys and exactly the next epoch and generation, with wraps of the
// right kind at the new epoch. The typed handle is compared after blanks, a leading "@" and
// capitals are evened out, so "  @Ann.LEE " confirms "ann.lee".
TEST(CredentialAccount, CheckStartOverTargetWantsEverythingNew) {
  struct Case {
    const char* name;
    std::string confirm;
    void (*change)(CredentialAccount&, RecoveryTarget&);
    Error want;
  };
  const Case cases[] = {
      {"all new", "ann.lee", [](CredentialAccount&, RecoveryTarget&) {}, Error()},
      {"typed with blanks, @ and capitals", "  @Ann.LEE ", [](CredentialAccount&, RecoveryTarget&) {}, Error()},
      {"typed another handle", "ann.le", [](CredentialAccount&, RecoveryTarget&) {}, consts::ErrRequestInvalid},
      {"same public key", "ann.lee", [](CredentialAccount& a, RecoveryTarget& t) { t.PublicKey = a.Keys.PublicKey; },
       consts::ErrRequestInvalid},
      {"same recovery key", "ann.lee",
       [](CredentialAccount& a, RecoveryTarget& t) { t.RecoveryPublicKey = a.RecoveryPublicKey; },
       consts::ErrRequestInvalid},
      {"any key is new when the account has none", "ann.lee",
       [](CredentialAccount& a, RecoveryTarget& t) {
         // Empty stored keys mean the account has nothing that the new keys could repeat, so the
         // comparison must not turn an account without keys away.
         a.Keys.PublicKey.clear();
         a.RecoveryPublicKey.clear();
         t.PublicKey = Bytes(32, 0x11);
       },
       Error()},
      {"epoch raised by two", "ann.lee",
       [](CredentialAccount&, RecoveryTarget& t) {
         // The wraps move to epoch 4 together with the target, so they agree with it. The refusal
         // then comes from the step from 2 to 4 and not from a wrap mismatch, as the different
         // error shows.
         t.KeyEpoch = 4;
         t.PasswordWrap = KeyCell(1, 4);
         t.RecoveryWrap = KeyCell(2, 4);
         t.SecretsWrap = KeyCell(3, 4);
       },
       consts::ErrRequestInvalid},
      {"epoch cannot be raised", "ann.lee",
       [](CredentialAccount& a, RecoveryTarget& t) {
         // Adding one to the largest 32-bit epoch wraps to 0, the value given to the target below.
         // A plain comparison with the account's epoch plus one would accept it, so the limit has
         // to be tested separately.
         a.Keys.KeyEpoch = 0xFFFFFFFF;
         t.KeyEpoch = 0;
       },
       consts::ErrRequestInvalid},
      {"generation not raised", "ann.lee", [](CredentialAccount&, RecoveryTarget& t) { t.RecoveryGeneration = 3; },
       consts::ErrRequestInvalid},
      {"previous-master wrap kept", "ann.lee",
       [](CredentialAccount&, RecoveryTarget& t) { t.PreviousMasterWrap = KeyCell(4, 2); }, consts::ErrRequestInvalid},
      {"metadata differs", "ann.lee", [](CredentialAccount&, RecoveryTarget& t) { t.CredentialID = Bytes(32, 9); },
       consts::ErrRequestInvalid},
      {"recovery wrap at the old epoch", "ann.lee",
       [](CredentialAccount&, RecoveryTarget& t) { t.RecoveryWrap = KeyCell(2, 2); }, consts::ErrKeyWrapsMismatch},
      {"secrets wrap of kind 2", "ann.lee",
       [](CredentialAccount&, RecoveryTarget& t) { t.SecretsWrap = KeyCell(2, 3); }, consts::ErrKeyWrapsMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialAccount a = Account();
    // The target is built before the change runs, so clearing or raising something on the account
    // does not flow into the target.
    RecoveryTarget t = StartOverTarget(a);
    c.change(a, t);
    ExpectError(a.CheckStartOverTarget(Metadata(2), t, c.confirm), c.want);
  }
}

// A replacement needs a new 32-byte public key, a new wrap of kind 2 at the account's epoch and
// exactly the next generation. With the account at 3, 4 passes and 5 is refused.
TEST(CredentialAccount, CheckRecoveryReplacement) {
  struct Case {
    const char* name;
    void (*change)(CredentialAccount&, RecoveryReplaceRequest&);
    Error want;
  };
  const Case cases[] = {
      {"new key, next generation", [](CredentialAccount&, RecoveryReplaceRequest&) {}, Error()},
      {"generation skipped", [](CredentialAccount&, RecoveryReplaceRequest& r) { r.RecoveryGeneration = 5; },
       consts::ErrRequestInvalid},
      {"generation cannot be raised",
       [](CredentialAccount& a, RecoveryReplaceRequest& r) {
         // The smallest value is what the largest plus one becomes when it wraps, so this pair
         // would look like a proper next generation to a check that adds first. The check must
         // refuse the account's generation before adding.
         a.Keys.RecoveryGeneration = kMax;
         r.RecoveryGeneration = std::numeric_limits<int64_t>::min();
       },
       consts::ErrRequestInvalid},
      {"same public key", [](CredentialAccount& a, RecoveryReplaceRequest& r) { r.RecoveryPublicKey = a.RecoveryPublicKey; },
       consts::ErrRequestInvalid},
      {"31-byte public key", [](CredentialAccount&, RecoveryReplaceRequest& r) { r.RecoveryPublicKey.pop_back(); },
       consts::ErrRequestInvalid},
      {"same wrap", [](CredentialAccount& a, RecoveryReplaceRequest& r) { r.RecoveryWrap = a.Keys.Recovery; },
       consts::ErrRequestInvalid},
      {"wrap at another epoch", [](CredentialAccount&, RecoveryReplaceRequest& r) { r.RecoveryWrap = KeyCell(2, 3); },
       consts::ErrKeyWrapsMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialAccount a = Account();
    RecoveryReplaceRequest r;
    // Same kind and epoch as the stored recovery wrap but filled with other bytes, since a wrap
    // equal to the stored one is refused.
    r.RecoveryWrap = KeyCell(2, 2, 0x55);
    r.RecoveryPublicKey = Bytes(32, 0x66);
    r.RecoveryGeneration = 4;
    c.change(a, r);
    ExpectError(a.CheckRecoveryReplacement(r), c.want);
  }
}

// Purpose is left unset on these targets, so the check goes by which part is present.
TEST(CredentialAccount, CheckActionTargetByPart) {
  const CredentialAccount a = Account();
  ActionTarget recovery;
  recovery.Recovery = std::make_shared<ActionRecoveryTarget>(ActionRecoveryTarget{KeyCell(2, 2, 0x55), Bytes(32, 0x66), 4});
  ExpectError(a.CheckActionTarget(recovery), Error());
  // Generation 9 does not follow 3, which shows that the recovery part goes through the same
  // next-generation rule as CheckRecoveryReplacement.
  recovery.Recovery = std::make_shared<ActionRecoveryTarget>(ActionRecoveryTarget{KeyCell(2, 2, 0x55), Bytes(32, 0x66), 9});
  ExpectError(a.CheckActionTarget(recovery), consts::ErrRequestInvalid);

  ActionTarget del;
  del.Delete = std::make_shared<ActionDeleteTarget>(ActionDeleteTarget{"ann.lee"});
  ExpectError(a.CheckActionTarget(del), Error());
  // Unlike start over, deletion does not even out the typed handle, so a difference in capitals is
  // enough to refuse it.
  del.Delete = std::make_shared<ActionDeleteTarget>(ActionDeleteTarget{"Ann.Lee"});  // byte for byte
  ExpectError(a.CheckActionTarget(del), consts::ErrRequestInvalid);

  // A rotation names the epoch it was prepared for, here the account's current 2. The stale copy
  // below says 1 and gets ErrOperationRequestChanged, which tells a request overtaken by another
  // change from a malformed one.
  auto rotate = std::make_shared<ActionMasterKeyRotateTarget>();
  rotate->ConfirmHandle = "ann.lee";
  rotate->ExpectedEpoch = 2;
  ActionTarget rot;
  rot.RotateKeys = rotate;
  ExpectError(a.CheckActionTarget(rot), Error());
  auto stale = std::make_shared<ActionMasterKeyRotateTarget>(*rotate);
  stale->ExpectedEpoch = 1;
  rot.RotateKeys = stale;
  ExpectError(a.CheckActionTarget(rot), consts::ErrOperationRequestChanged);
  // Copied from the stale part, so both the handle and the epoch are wrong. ErrRequestInvalid
  // shows that the handle is checked first.
  auto other = std::make_shared<ActionMasterKeyRotateTarget>(*stale);
  other->ConfirmHandle = "bob";
  rot.RotateKeys = other;
  ExpectError(a.CheckActionTarget(rot), consts::ErrRequestInvalid);

  // A password part is refused here, just like a target with no part at all. A password change
  // needs the operation's metadata, which this method is not given.
  ActionTarget password;
  password.Password = std::make_shared<ActionPasswordTarget>();
  ExpectError(a.CheckActionTarget(password), consts::ErrRequestInvalid);
  ExpectError(a.CheckActionTarget(ActionTarget{}), consts::ErrRequestInvalid);
}

// Copies from the operation the values that MatchesAction compares, so the result agrees with it
// by construction. The token hash is not among them and is passed separately.
ActionBinding BindingFor(const CredentialOperation& op) {
  ActionBinding b;
  b.AuthVersion = op.AuthVersion;
  b.Purpose = static_cast<uint8_t>(op.Purpose);
  b.AuthRevision = op.Preparation.Challenge.AuthRevision;
  b.KeysRevision = op.Preparation.Challenge.KeysRevision;
  return b;
}

// A caller with the wrong authority is told that the request changed, even when the operation has
// also expired. Expiry starts at ExpiresAt itself: 1999 passes and 2000 does not.
TEST(CredentialOperation, MatchesTheAuthorityBeforeTheClock) {
  const CredentialOperation op = Operation();
  ExpectError(op.Matches(Authority(), 1999), Error());
  ExpectError(op.Matches(Authority(), 2000), consts::ErrOperationExpired);
  CredentialChangeAuthority other = Authority();
  other.Token = Token(1);
  // Token and clock are both wrong here, and the error names the token mismatch. The calls below
  // use time 0 to keep the clock out of the result.
  ExpectError(op.Matches(other, 2000), consts::ErrOperationRequestChanged);
  other = Authority();
  other.Purpose = CredentialChangeStartOver;
  ExpectError(op.Matches(other, 0), consts::ErrOperationRequestChanged);
  other = Authority();
  other.KeysRevision = 6;
  ExpectError(op.Matches(other, 0), consts::ErrOperationRequestChanged);
}

// The order is the reverse of Matches: once the time is up, the caller learns that
// reauthentication has expired, whatever else differs. A change to one method's order must not be
// carried over to the other.
TEST(CredentialOperation, MatchesActionChecksTheClockFirst) {
  const CredentialOperation op = Operation();
  const Bytes32 hash = Token().Hash();
  ExpectError(op.MatchesAction(BindingFor(op), hash, 1999), Error());
  ActionBinding everything_differs;
  everything_differs.AuthVersion = 77;
  // Binding, hash and clock are all wrong, so the expiry error proves the order. The next call
  // repeats the wrong binding at time 0, where the mismatch shows.
  ExpectError(op.MatchesAction(everything_differs, Bytes32{}, 2000), consts::ErrReauthenticationExpired);
  ExpectError(op.MatchesAction(everything_differs, hash, 0), consts::ErrOperationRequestChanged);
  // The binding agrees and just the hash differs, so the hash is compared in its own right.
  ExpectError(op.MatchesAction(BindingFor(op), Bytes32{}, 0), consts::ErrOperationRequestChanged);
}

// A finished operation still passes Matches, so a repeated request can be recognised, but
// MatchesCurrent and MatchesAction refuse it and it cannot be carried out twice.
TEST(CredentialOperation, FinishKeepsItAnswerableButNoLongerUsable) {
  CredentialOperation op = Operation();
  const CredentialAccount account = Account();
  ExpectError(op.MatchesCurrent(account, "https://auth.example.com"), Error());
  ExpectError(op.MatchesCurrent(account, "https://other.example.com"), consts::ErrOperationRequestChanged);

  Bytes32 digest{};
  digest.fill(0xCD);
  // The result holds account 7, then both revisions raised by one, 4 to 5 and 5 to 6, and last the
  // 4 passed in here.
  op.Finish(5000, 4, digest);
  EXPECT_EQ(op.CompletedAt, std::optional<int64_t>(5000));
  // The lifetime restarts at completion: 5000 plus one day of 86400 seconds is 91400. The earlier
  // limit of 2000 no longer counts.
  EXPECT_EQ(op.ExpiresAt, 5000 + 86400);
  EXPECT_EQ(op.CommitDigest, digest);
  EXPECT_EQ(op.Result, (CredentialChangeResult{7, 5, 6, 4}));

  // The same account and origin passed before Finish, so completion alone causes this refusal.
  ExpectError(op.MatchesCurrent(account, "https://auth.example.com"), consts::ErrOperationRequestChanged);
  // 5001 lies before the new expiry of 91400. An operation refused by the clock would give
  // ErrReauthenticationExpired, so this error comes from the completion.
  ExpectError(op.MatchesAction(BindingFor(op), Token().Hash(), 5001), consts::ErrOperationRequestChanged);
  ExpectError(op.Matches(Authority(), 5000 + 86399), Error());
  ExpectError(op.Matches(Authority(), 5000 + 86400), consts::ErrOperationExpired);
}

// Carries Metadata(5) while Operation() has Metadata(2), so the tests can see which of the two
// ends up in a result. The operation ID of nines is the one in Operation().
ActionTarget PasswordTarget() {
  ActionTarget t;
  t.Purpose = ActionPasswordChange;
  auto p = std::make_shared<ActionPasswordTarget>();
  p->OperationID.fill(9);
  p->Metadata = Metadata(5);
  p->Record = Bytes(192, 0x0E);
  p->PasswordWrap = KeyCell(1, 2, 0x0F);
  t.Password = p;
  return t;
}

// Its AuthKeyID of 1 differs on purpose from the 3 in the operation's metadata, which makes the
// replacement by WithOperation visible. Every call builds new parts, so two results can be
// compared by value but not by address.
ActionTarget StartOverActionTarget() {
  ActionTarget t;
  t.Purpose = ActionStartOver;
  auto p = std::make_shared<ActionStartOverTarget>();
  p->OperationID.fill(8);
  p->AuthKeyID = 1;
  p->KeySet = StartOverTarget(Account());
  p->ConfirmHandle = "ann.lee";
  t.StartOver = p;
  return t;
}

// KeySet builds what a change would install and does not repeat the checks against the account.
// Some inputs below would fail CheckActionTarget and still give a key set, so callers need both
// steps.
TEST(ActionTargetKeySet, BuildsTheKeySetEachPurposeInstalls) {
  const CredentialAccount account = Account();
  const CredentialOperation op = Operation();

  Result<ActionKeySet> password = PasswordTarget().KeySet(account, &op);
  ASSERT_TRUE(password.ok());
  // The credential ID comes from the operation (fill 2) and not from the part (fill 5). This is
  // why a password target without an operation is refused below, while the other purposes pass
  // nullptr.
  EXPECT_EQ(password->Target.CredentialID, op.Preparation.Metadata.CredentialID);
  EXPECT_EQ(password->Target.Record, Bytes(192, 0x0E));
  EXPECT_EQ(password->Target.PasswordWrap, KeyCell(1, 2, 0x0F));
  EXPECT_EQ(password->Target.SecretsWrap, account.Keys.Secrets);
  EXPECT_EQ(password->RecoveryGeneration, 3);
  EXPECT_TRUE(errors::Is(PasswordTarget().KeySet(account, nullptr).error(), consts::ErrRequestInvalid));

  ActionTarget recovery;
  recovery.Purpose = ActionRecoveryReplace;
  // Generation 8 does not follow the account's 3, yet it is taken as given. Both generation fields
  // in the result have to show it, and the credential stays the account's.
  recovery.Recovery = std::make_shared<ActionRecoveryTarget>(ActionRecoveryTarget{KeyCell(2, 2, 1), Bytes(32, 1), 8});
  Result<ActionKeySet> rec = recovery.KeySet(account, nullptr);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->RecoveryGeneration, 8);
  EXPECT_EQ(rec->Target.RecoveryGeneration, 8);
  EXPECT_EQ(rec->Target.RecoveryWrap, KeyCell(2, 2, 1));
  EXPECT_EQ(rec->Target.CredentialID, account.Credential.Metadata.CredentialID);
  EXPECT_EQ(rec->Target.Record, account.Credential.Record);

  Result<ActionKeySet> over = StartOverActionTarget().KeySet(account, nullptr);
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(over->Target, StartOverActionTarget().StartOver->KeySet);
  EXPECT_EQ(over->RecoveryGeneration, 4);

  ActionTarget rotate;
  rotate.Purpose = ActionRotateKeys;
  auto part = std::make_shared<ActionMasterKeyRotateTarget>();
  part->PublicKey = Bytes(32, 0x70);
  part->PasswordWrap = KeyCell(1, 5);
  part->RecoveryWrap = KeyCell(2, 5);
  part->SecretsWrap = KeyCell(3, 5);
  part->PreviousMasterWrap = KeyCell(4, 4);
  // The new epoch is taken from the part, 4 + 1 = 5, and not from the account, which is at 2. The
  // previous-master wrap stays at the old epoch 4, and the recovery generation remains the
  // account's 3.
  part->ExpectedEpoch = 4;
  rotate.RotateKeys = part;
  Result<ActionKeySet> rot = rotate.KeySet(account, nullptr);
  ASSERT_TRUE(rot.ok());
  EXPECT_EQ(rot->Target.KeyEpoch, 5u);
  EXPECT_EQ(rot->Target.PublicKey, Bytes(32, 0x70));
  EXPECT_EQ(rot->Target.PreviousMasterWrap, KeyCell(4, 4));
  EXPECT_EQ(rot->RecoveryGeneration, 3);

  // The last epoch cannot be raised: the result would wrap to 0.
  auto last = std::make_shared<ActionMasterKeyRotateTarget>(*part);
  last->ExpectedEpoch = 0xFFFFFFFF;
  rotate.RotateKeys = last;
  EXPECT_TRUE(errors::Is(rotate.KeySet(account, nullptr).error(), consts::ErrRequestInvalid));

  // Deletion installs no keys, so asking for its key set is an error and not an empty result.
  ActionTarget del;
  del.Purpose = ActionDelete;
  del.Delete = std::make_shared<ActionDeleteTarget>();
  EXPECT_TRUE(errors::Is(del.KeySet(account, nullptr).error(), consts::ErrRequestInvalid));
  // Here the purpose selects the part, so a purpose whose part is absent must give an error and
  // not follow a null pointer.
  ActionTarget missing_part;
  missing_part.Purpose = ActionRecoveryReplace;
  EXPECT_TRUE(errors::Is(missing_part.KeySet(account, nullptr).error(), consts::ErrRequestInvalid));
}

// WithOperation fills in values that the operation owns: the metadata of a password part and the
// key ID of a start-over part. Parts are held through shared pointers, so writing into one in
// place would also change the target it was called on.
TEST(ActionTargetWithOperation, ReplacesCopiesOfThePartsOnly) {
  const CredentialOperation op = Operation();
  const ActionTarget password = PasswordTarget();
  const ActionTarget with = password.WithOperation(op);
  EXPECT_TRUE(with.Password->Metadata.Equal(op.Preparation.Metadata));
  EXPECT_TRUE(password.Password->Metadata.Equal(Metadata(5)));  // the given part is untouched
  EXPECT_EQ(with.Password->Record, password.Password->Record);

  const ActionTarget over = StartOverActionTarget();
  const ActionTarget over_with = over.WithOperation(op);
  // The 3 comes from the operation's metadata; the original part below keeps its 1.
  EXPECT_EQ(over_with.StartOver->AuthKeyID, 3);
  EXPECT_EQ(over.StartOver->AuthKeyID, 1);

  ActionTarget del;
  del.Purpose = ActionDelete;
  del.Delete = std::make_shared<ActionDeleteTarget>(ActionDeleteTarget{"ann.lee"});
  EXPECT_EQ(del.WithOperation(op).Delete.get(), del.Delete.get());  // shared, not copied
}

// CommitRequest copies the authority as given and adds the parts that belong to the target. Parts
// of other purposes stay empty, which Valid() insists on.
TEST(ActionTargetCommitRequest, CarriesThePartsItNeeds) {
  const CredentialChangeAuthority authority = Authority();
  const CredentialCommitRequest password = PasswordTarget().CommitRequest(authority);
  EXPECT_EQ(password.OperationID, PasswordTarget().Password->OperationID);
  EXPECT_EQ(password.Record, Bytes(192, 0x0E));
  EXPECT_EQ(password.RecoveryTarget, nullptr);
  EXPECT_TRUE(password.Signature.empty());
  EXPECT_TRUE(password.Valid());

  const ActionTarget over = StartOverActionTarget();
  CredentialChangeAuthority over_authority = authority;
  // The purpose has to be switched by hand, since Valid() goes by the authority's purpose. Left at
  // password change, the start-over parts would make the request invalid.
  over_authority.Purpose = CredentialChangeStartOver;
  const CredentialCommitRequest commit = over.CommitRequest(over_authority);
  EXPECT_EQ(commit.RecoveryTarget.get(), &over.StartOver->KeySet);  // a reference, not a copy
  EXPECT_EQ(commit.ConfirmHandle, "ann.lee");
  EXPECT_TRUE(commit.Record.empty());
  EXPECT_TRUE(commit.Valid());

  ActionTarget del;
  del.Purpose = ActionDelete;
  del.Delete = std::make_shared<ActionDeleteTarget>(ActionDeleteTarget{"ann.lee"});
  // A delete target adds nothing to the request, not even its typed handle, so the operation ID
  // stays zero and just the authority arrives.
  const CredentialCommitRequest only_authority = del.CommitRequest(authority);
  EXPECT_TRUE(AllZero(only_authority.OperationID));
  EXPECT_TRUE(only_authority.ConfirmHandle.empty());
  EXPECT_TRUE(only_authority.Authority.Token == authority.Token);
}

}  // namespace
}  // namespace hollvane::models
