/*
 * Pins down how account records compare, how they are written and read as JSON, and where their
 * limits lie. Key sets are compared by content, and the records built on them inherit that
 * comparison, so the tests check revisions, handles and recovery keys one by one. The tests of
 * refused JSON fill the record first and compare it afterwards, because a failed read must leave
 * it unchanged. The remaining tests work at the edges of ranges: ids and epochs, session
 * lifetimes, field sizes of a recovery target and the length of a signature.
 */
#include "core/data/models/account.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/account_key_set.h"
#include "core/data/models/auth_session.h"
#include "core/data/models/recovery_target.h"
#include "testing/account_fixtures.h"

namespace hollvane::models {
namespace {

using testing::KeyCell;
using testing::ProtectedKeySet;

// The values are a few bytes long so that their base64 can be checked by eye; writing does not ask
// for real key sizes. Recovery and PreviousMaster stay empty to show the two ways an absent wrap
// is written.
AccountKeySet SmallKeySet() {
  AccountKeySet keys;
  keys.AccountID = 7;
  keys.PublicKey = {1, 2, 3};
  keys.KeyEpoch = 2;
  keys.KeysRevision = 5;
  keys.Password = {0xFF};
  keys.Secrets = {0};
  return keys;
}

// One change for each field, so a field left out of the comparison fails its own line. Flipping a
// single bit at the end of a wrap or dropping its last byte has to be noticed too.
TEST(AccountKeySet, EqualComparesAllEightFieldsByContent) {
  const AccountKeySet base = ProtectedKeySet();
  AccountKeySet absent_vs_empty = base;
  absent_vs_empty.PreviousMaster = Bytes();
  EXPECT_TRUE(base.Equal(absent_vs_empty));

  auto differs = [&](void (*change)(AccountKeySet&)) {
    AccountKeySet other = base;
    change(other);
    return !base.Equal(other);
  };
  EXPECT_TRUE(differs([](AccountKeySet& k) { k.KeysRevision++; }));
  EXPECT_TRUE(differs([](AccountKeySet& k) { k.AccountID++; }));
  EXPECT_TRUE(differs([](AccountKeySet& k) { k.KeyEpoch++; }));
  EXPECT_TRUE(differs([](AccountKeySet& k) { k.PublicKey[31] ^= 1; }));
  EXPECT_TRUE(differs([](AccountKeySet& k) { k.Password[87] ^= 1; }));
  EXPECT_TRUE(differs([](AccountKeySet& k) { k.Recovery.pop_back(); }));
  EXPECT_TRUE(differs([](AccountKeySet& k) { k.Secrets[0] ^= 1; }));
  EXPECT_TRUE(differs([](AccountKeySet& k) { k.PreviousMaster = KeyCell(4, 1); }));
}

// Revisions, handle and recovery key do not count here, so equal does not mean that two records
// are the same. Code that needs those as well has to compare them itself.
TEST(RecoveryKeySet, EqualComparesOnlyTheKeySet) {
  RecoveryKeySet a;
  a.KeySet() = ProtectedKeySet();
  a.AuthRevision = 1;
  a.RecoveryGeneration = 1;
  RecoveryKeySet b = a;
  b.AuthRevision = 2;
  b.RecoveryGeneration = 9;
  EXPECT_TRUE(a.Equal(b));
  NativeAccount x;
  x.KeySet() = a.KeySet();
  x.Handle = "ann";
  NativeAccount y = x;
  y.Handle = "bob";
  y.RecoveryPublicKey = Bytes(32, 1);
  EXPECT_TRUE(x.Equal(y));
  // This is the same member that KeySet() gives access to, so the change reaches the comparison.
  y.KeysRevision++;
  EXPECT_FALSE(x.Equal(y));
}

TEST(AccountKeySetJson, WritesTheMembersInOrder) {
  AccountKeySet keys = SmallKeySet();
  Result<std::string> json = keys.MarshalJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json,
            R"({"account_id":7,"public_key":"AQID","key_epoch":2,"keys_revision":5,)"
            R"("password_wrap":"/w==","recovery_wrap":null,"secrets_wrap":"AA=="})");
  // While it was empty this member was missing from the text, unlike recovery_wrap, which is
  // written as null. The bytes 5 and 0 become BQA=.
  keys.PreviousMaster = {5, 0};
  json = keys.MarshalJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(json->ends_with(R"("secrets_wrap":"AA==","previous_master_wrap":"BQA="})")) << *json;
}

TEST(AccountKeySetJson, RoundTripsAndReadsTheGuestObject) {
  AccountKeySet keys = ProtectedKeySet(7, 4, 9);
  keys.PreviousMaster = KeyCell(4, 3);
  Result<std::string> json = keys.MarshalJSON();
  ASSERT_TRUE(json.ok());
  AccountKeySet read;
  ASSERT_FALSE(read.UnmarshalJSON(*json));
  EXPECT_TRUE(read.Equal(keys));

  // The record is full before it reads an empty object and equals a default one afterwards.
  // Members missing from the document are therefore reset and do not keep their old value.
  AccountKeySet guest = keys;
  ASSERT_FALSE(guest.UnmarshalJSON("{}"));
  EXPECT_TRUE(guest.Equal(AccountKeySet()));
}

TEST(AccountKeySetJson, RefusesBadDocumentsAndKeepsTheValue) {
  // The key set is strict: an unknown member is an error here, while a stored pending request
  // ignores one. Numbers must be plain integers, so 1e2 is refused although it equals 100.
  const char* bad[] = {
      R"({"account_id":7,"name":"x"})",          // a member the key set does not name
      R"({"account_id":7,"account_id":8})",      // duplicate
      R"({"account_id":"7"})",                   // wrong type
      R"({"key_epoch":4294967296})",             // does not fit 32 bits
      R"({"key_epoch":-1})",
      R"({"keys_revision":1e2})",
      R"({"public_key":"not base64!"})",
      R"({"account_id":7)",                      // truncated
      R"({} {})",
      R"([])",
      R"({"public_key":"\u0000"})",
  };
  const AccountKeySet kept = ProtectedKeySet();
  for (const char* doc : bad) {
    SCOPED_TRACE(doc);
    AccountKeySet keys = kept;
    EXPECT_TRUE(keys.UnmarshalJSON(doc));
    EXPECT_TRUE(keys.Equal(kept));
  }
}

// The key set members come first and the added ones follow. Handle and recovery key appear once
// they are set, as the second half shows.
TEST(NativeAccountJson, AddsRevisionsAndLeavesOutEmptyHandleAndRecoveryKey) {
  NativeAccount account;
  account.KeySet() = SmallKeySet();
  account.AuthRevision = 3;
  account.RecoveryGeneration = 2;
  Result<std::string> json = account.MarshalJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(json->ends_with(R"("secrets_wrap":"AA==","auth_revision":3,"recovery_generation":2})")) << *json;

  account.Handle = "ann";
  account.RecoveryPublicKey = {9};
  json = account.MarshalJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(json->ends_with(R"("recovery_generation":2,"handle":"ann","recovery_public_key":"CQ=="})")) << *json;

  NativeAccount read;
  // The added space shows that white space after the document is accepted, while a second value is
  // not.
  ASSERT_FALSE(read.UnmarshalJSON(*json + " "));
  EXPECT_TRUE(read.Equal(account));
  EXPECT_EQ(read.AuthRevision, 3);
  EXPECT_EQ(read.RecoveryGeneration, 2);
  EXPECT_EQ(read.Handle, "ann");
  EXPECT_EQ(read.RecoveryPublicKey, Bytes{9});
}

// The epoch arrives as 64 bits but is kept in 32. The largest that fits is 4294967295; one more
// would wrap to 0 if it were cut down, so it is refused.
TEST(NewAccountInfo, ChecksTheIdAndTheEpochRange) {
  Result<AccountInfo> ok = NewAccountInfo(5, "ann", {1}, 4294967295ull, 8);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->KeyVersion, (KeyVersion{4294967295u, 8}));
  EXPECT_EQ(ok->Status, AccountStatus{});
  EXPECT_TRUE(ok->IsPresent());
  EXPECT_FALSE(AccountInfo{}.IsPresent());

  // The first element spells out the pair type, and the other two rely on it. They fail on the id,
  // with the same message as the epoch.
  for (auto [id, epoch] : {std::pair<int64_t, uint64_t>{5, 4294967296ull}, {0, 1}, {-3, 1}}) {
    SCOPED_TRACE(id);
    Result<AccountInfo> bad = NewAccountInfo(id, "ann", {}, epoch, 1);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().Message(), "account: invalid account_id or key_epoch");
  }
}

// The limit is inclusive: expiry at 1330 leaves 330 seconds at time 1000 and 329 at time 1001.
TEST(AuthSession, LastsForActionNeedsThreeHundredThirtySeconds) {
  AuthSession s;
  s.AccessExpiresAt = 1000 + 330;
  EXPECT_TRUE(s.LastsForAction(1000));
  EXPECT_FALSE(s.LastsForAction(1001));
  s.AccessExpiresAt = 0;
  // Plain subtraction would give 1000 seconds and pass. An expiry of 0 means that none is known,
  // so the answer is no whatever the clock says.
  EXPECT_FALSE(s.LastsForAction(-1000));
  s.AccessExpiresAt = INT64_MAX;
  // The difference of these two does not fit an int64, so a plain subtraction would overflow.
  EXPECT_TRUE(s.LastsForAction(INT64_MIN));  // no overflow
}

TEST(AuthSessionJson, LeavesOutZeroNumbersAndRoundTrips) {
  AuthSession s;
  s.Access = "A";
  s.Refresh = "R";
  Result<std::string> json = s.MarshalJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, R"({"access":"A","refresh":"R"})");

  s.AccountID = 7;
  s.AuthRevision = 2;
  s.AccessExpiresAt = 100;
  s.RefreshExpiresAt = 200;
  json = s.MarshalJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json,
            R"({"access":"A","refresh":"R","account_id":7,"auth_revision":2,)"
            R"("access_expires_at":100,"refresh_expires_at":200})");
  AuthSession read;
  ASSERT_FALSE(read.UnmarshalJSON(*json));
  EXPECT_EQ(read, s);

  // The last document holds a number past the int64 range, which has to fail and not be cut down.
  // The session is complete beforehand, so a partial read would show.
  for (const char* doc : {"", "{", "[]", R"({"access":1})", R"({"access":"a","access":"b"})",
                          R"({"account_id":99999999999999999999})"}) {
    SCOPED_TRACE(doc);
    AuthSession kept = s;
    EXPECT_TRUE(kept.UnmarshalJSON(doc));
    EXPECT_EQ(kept, s);
  }
}

TEST(OpaqueMetadata, ValidAndEqual) {
  OpaqueMetadata m{1, Bytes(32, 1), 3, Bytes(16, 2)};
  EXPECT_TRUE(m.Valid());
  OpaqueMetadata other = m;
  EXPECT_TRUE(m.Equal(other));
  other.AuthKeyID = 4;
  EXPECT_FALSE(m.Equal(other));
  // The plus sign turns each lambda into a function pointer. Without it the list would hold four
  // different types and would not compile. One byte too few or too many is enough to fail.
  for (auto change : {+[](OpaqueMetadata& x) { x.ProfileID = 2; }, +[](OpaqueMetadata& x) { x.AuthKeyID = 0; },
                      +[](OpaqueMetadata& x) { x.CredentialID.pop_back(); },
                      +[](OpaqueMetadata& x) { x.KSFSalt.push_back(0); }}) {
    OpaqueMetadata bad = m;
    change(bad);
    EXPECT_FALSE(bad.Valid());
  }
  Result<std::string> json = m.MarshalJSON();
  ASSERT_TRUE(json.ok());
  OpaqueMetadata read;
  ASSERT_FALSE(read.UnmarshalJSON(*json));
  EXPECT_TRUE(read.Equal(m));
}

// Rows that break two fields fix the order of the checks: with a bad profile and a short record
// the error names profile_id, and with a bad epoch and generation it names key_epoch.
TEST(RecoveryTarget, ValidateNamesTheFirstFieldThatFails) {
  struct Case {
    const char* field;  // "" for a valid target
    void (*change)(RecoveryTarget&);
  };
  const Case cases[] = {
      {"", [](RecoveryTarget&) {}},
      {"", [](RecoveryTarget& t) { t.PreviousMasterWrap.clear(); }},
      {"", [](RecoveryTarget& t) { t.PasswordWrapEnc = Bytes(5000, 1); }},  // carried unchecked
      {"record", [](RecoveryTarget& t) { t.Record.pop_back(); }},
      {"profile_id", [](RecoveryTarget& t) { t.ProfileID = 2; t.Record.pop_back(); }},
      {"credential_id", [](RecoveryTarget& t) { t.CredentialID.clear(); }},
      {"ksf_salt", [](RecoveryTarget& t) { t.KSFSalt.push_back(0); }},
      {"public_key", [](RecoveryTarget& t) { t.PublicKey.pop_back(); }},
      {"recovery_public_key", [](RecoveryTarget& t) { t.RecoveryPublicKey.clear(); t.KeyEpoch = 0; }},
      {"key_epoch", [](RecoveryTarget& t) { t.KeyEpoch = 0; t.RecoveryGeneration = 0; }},
      {"recovery_generation", [](RecoveryTarget& t) { t.RecoveryGeneration = 0; }},
      {"password_wrap", [](RecoveryTarget& t) { t.PasswordWrap = Bytes(4097, 1); }},
      {"password_wrap", [](RecoveryTarget& t) { t.PasswordWrap.clear(); t.SecretsWrap.clear(); }},
      {"recovery_wrap", [](RecoveryTarget& t) { t.RecoveryWrap.clear(); }},
      {"secrets_wrap", [](RecoveryTarget& t) { t.SecretsWrap.clear(); }},
      {"previous_master_wrap", [](RecoveryTarget& t) { t.PreviousMasterWrap = Bytes(4097, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    RecoveryTarget t = testing::ValidKeySet(1);
    // Set before the row's own change, so that a row can still clear it.
    t.SecretsWrap = Bytes(4096, 9);  // the size limit is inclusive
    c.change(t);
    Error err = t.Validate();
    if (std::string(c.field).empty()) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    // The result is null when the error is of another type, so it is checked before Field is read.
    const consts::RecoveryFormatError* typed = errors::As<consts::RecoveryFormatError>(err);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->Field, c.field);
    EXPECT_EQ(err.Message(), std::string("auth recovery: invalid ") + c.field);
  }
}

TEST(NormalizeSignature, FoldsTrimsAndLimits) {
  const std::string a64(64, 'a');
  // The limit applies after folding: 33 ligatures become 66 letters and are refused, although the
  // input has just 33 characters.
  std::string fi33;
  for (int i = 0; i < 33; ++i) fi33 += "\xEF\xAC\x81";  // U+FB01 folds to "fi"
  // The opposite case: 64 letters of three bytes make 192 bytes of input and still fit, because
  // they fold to 64 plain ones.
  std::string fullwidth64;
  for (int i = 0; i < 64; ++i) fullwidth64 += "\xEF\xBC\xA1";  // U+FF21 folds to "A"
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string want;
  };
  // Ends are trimmed before control characters are looked for, so a tab at the end passes and one
  // inside fails. The NUL row gives its length, 7, because the text would otherwise stop at the
  // NUL. The no-break space row is split in two literals because the A of Ann would be read as
  // part of the hex escape.
  const Case cases[] = {
      {"empty", "", true, ""},
      {"64 after trimming", "  " + a64 + "\t", true, a64},
      {"65", a64 + "a", false, ""},
      {"tab inside", "Ann\tLee", false, ""},
      {"tabs at the ends", "\tAnn Lee\t", true, "Ann Lee"},
      {"C1 control inside", "Ann\xC2\x85Lee", false, ""},
      {"NUL inside", std::string("Ann\0Lee", 7), false, ""},
      {"DEL inside", "Ann\x7FLee", false, ""},
      {"full-width letters fold", "\xEF\xBC\xA1\xEF\xBC\xA2", true, "AB"},
      {"64 full-width letters", fullwidth64, true, std::string(64, 'A')},
      {"folding makes it too long", fi33, false, ""},
      {"Cyrillic", "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0", true, "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0"},
      {"no-break spaces at the ends", "\xC2\xA0" "Ann\xC2\xA0", true, "Ann"},
      {"not UTF-8", "Ann\xC3\x28", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [text, ok] = NormalizeSignature(c.text);
    EXPECT_EQ(ok, c.ok);
    // A refused text comes back empty, so no half-normalized form reaches the caller.
    EXPECT_EQ(text, c.want);
  }
}

}  // namespace
}  // namespace hollvane::models
