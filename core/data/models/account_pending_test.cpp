/*
 * Checks the rules a staged account request must keep: when its stored form is well formed, which
 * receipt settles it, how an error from the service is read, and how it passes through JSON and
 * the versioned envelope. Registration and Deletion reshape a shared sealed password change, and
 * FullPending fills a deletion for the JSON tests. The tables start from a good record and change
 * what the row is about. SameEnvelope is the comparison after a decode; it skips the four members
 * that sealing changes, so the round trip checks those separately.
 */
#include "core/data/models/account_pending.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/data/models/auth_pending.h"
#include "testing/account_fixtures.h"

namespace hollvane::models {
namespace {

using testing::KeyCell;
using testing::ProtectedKeySet;
using testing::SealedPasswordChange;

// The time limits below are offsets from this value, so it has to equal the StagedAt of the
// fixture. The JSON test, which expects 1700000000, holds the two together.
constexpr int64_t kStagedAt = 1'700'000'000;

// The account does not exist yet, so the key set names account 0 and the purpose is 0, while the
// wraps and revisions of the password change stay. Method is left alone because the registration
// path takes the same one.
AccountPending Registration() {
  AccountPending p = SealedPasswordChange();
  p.Path = "/register/finish";
  p.Purpose = 0;
  p.Keys.AccountID = 0;
  return p;
}

// Carries no new keys: the key set is replaced whole, so that no public key, epoch or wrap of the
// password change stays behind, and then gets just the account and its keys revision. The password
// cell goes into KeyWrap instead. AuthRevision 9 and RecoveryGeneration 1 still come from the
// fixture, which is why the receipt in FullPending is 7, 9, 3, 1.
AccountPending Deletion() {
  AccountPending p = SealedPasswordChange();
  p.Method = "DELETE";
  p.Path = "/account";
  p.Purpose = ActionDelete;
  p.Keys = AccountKeySet();
  p.Keys.AccountID = 7;
  p.Keys.KeysRevision = 3;
  p.KeyWrap = KeyCell(1, 2);
  return p;
}

// Several rows sit on both sides of one limit, such as a body of 262144 bytes that passes and one
// of 262145 that fails, or an ID of 128 and of 129 bytes. The passing rows show that a refusal
// comes from the limit and not from the fixture.
TEST(AccountPending, ValidEnvelope) {
  struct Case {
    const char* name;
    // A function and not a record, so that each row starts from a fresh value and no change leaks
    // into the next one.
    AccountPending (*base)();
    // The lambdas in the table capture nothing, which is what lets them convert to a plain
    // function pointer.
    void (*change)(AccountPending&);
    bool valid;
  };
  const Case cases[] = {
      {"stored password change", SealedPasswordChange, [](AccountPending&) {}, true},
      {"token left in", SealedPasswordChange, [](AccountPending& p) { p.Token = "t"; }, false},
      {"idempotency key left in", SealedPasswordChange, [](AccountPending& p) { p.IdempotencyKey = "k"; }, false},
      {"not sealed", SealedPasswordChange, [](AccountPending& p) { p.Sealed = false; }, false},
      {"empty body", SealedPasswordChange, [](AccountPending& p) { p.Body.clear(); }, false},
      {"body of 262144 bytes", SealedPasswordChange, [](AccountPending& p) { p.Body = Bytes(262144, 1); }, true},
      {"body of 262145 bytes", SealedPasswordChange, [](AccountPending& p) { p.Body = Bytes(262145, 1); }, false},
      {"empty id", SealedPasswordChange, [](AccountPending& p) { p.ID.clear(); }, false},
      {"id of 128 bytes", SealedPasswordChange, [](AccountPending& p) { p.ID = std::string(128, 'i'); }, true},
      {"id of 129 bytes", SealedPasswordChange, [](AccountPending& p) { p.ID = std::string(129, 'i'); }, false},
      {"generation 0", SealedPasswordChange, [](AccountPending& p) { p.Generation = 0; }, false},
      {"library generation 0", SealedPasswordChange, [](AccountPending& p) { p.LibraryGeneration = 0; }, false},
      {"auth revision 0", SealedPasswordChange, [](AccountPending& p) { p.AuthRevision = 0; }, false},
      {"recovery generation 0", SealedPasswordChange, [](AccountPending& p) { p.RecoveryGeneration = 0; }, false},
      {"handle not canonical", SealedPasswordChange, [](AccountPending& p) { p.Handle = "Ann.Lee"; }, false},
      {"method of another path", SealedPasswordChange, [](AccountPending& p) { p.Method = "PUT"; }, false},
      {"unknown path", SealedPasswordChange, [](AccountPending& p) { p.Path = "/credentials/commit/"; }, false},
      {"password change with a key wrap", SealedPasswordChange, [](AccountPending& p) { p.KeyWrap = KeyCell(1, 2); },
       false},
      {"purpose 1 on the recovery path", SealedPasswordChange,
       [](AccountPending& p) {
         // Method and path move together, so that the purpose left over from the password change
         // is the one thing still wrong. The next row makes the same move with purpose 0 and
         // passes.
         p.Method = "PUT";
         p.Path = "/account/recovery";
       },
       false},
      {"purpose 0 on the recovery path", SealedPasswordChange,
       [](AccountPending& p) {
         p.Method = "PUT";
         p.Path = "/account/recovery";
         p.Purpose = 0;
       },
       true},
      {"purpose 2", SealedPasswordChange, [](AccountPending& p) { p.Purpose = 2; }, false},
      {"rotation", SealedPasswordChange,
       [](AccountPending& p) {
         // The method stays as it was: a rotation differs from the password change in path and
         // purpose.
         p.Path = "/credentials/rotate-keys";
         p.Purpose = ActionRotateKeys;
       },
       true},
      {"keys with the wrong epoch", SealedPasswordChange, [](AccountPending& p) { p.Keys.Password = KeyCell(1, 1); },
       false},
      {"keys without an account", SealedPasswordChange, [](AccountPending& p) { p.Keys.AccountID = 0; }, false},
      {"registration without an account id", Registration, [](AccountPending&) {}, true},
      {"registration with a wrong-epoch wrap", Registration, [](AccountPending& p) { p.Keys.Password = KeyCell(1, 3); },
       false},
      {"registration described, not staged", Registration,
       [](AccountPending& p) {
         // Phase and StagedAt have to agree: an empty phase goes with time 0, and ready-to-send
         // goes with a real time. Two rows further down break one side of this at a time.
         p.Phase = "";
         p.StagedAt = 0;
       },
       true},
      {"empty phase with a purpose", SealedPasswordChange,
       [](AccountPending& p) {
         // The same two changes that a registration may have, but here the record has a purpose,
         // and with one the empty phase is refused.
         p.Phase = "";
         p.StagedAt = 0;
       },
       false},
      {"empty phase but staged", Registration, [](AccountPending& p) { p.Phase = ""; }, false},
      {"ready to send, never staged", SealedPasswordChange, [](AccountPending& p) { p.StagedAt = 0; }, false},
      {"ready to send with a receipt", SealedPasswordChange,
       [](AccountPending& p) { p.Receipt = p.ExpectedReceipt(); }, false},
      {"server committed with its receipt", SealedPasswordChange,
       [](AccountPending& p) {
         // Phase and receipt have to be set together. The row before has the receipt without the
         // phase, the row after has the phase without the receipt, and both are refused.
         p.Phase = std::string(PendingPhaseServerCommitted);
         p.Receipt = p.ExpectedReceipt();
       },
       true},
      {"server committed without a receipt", SealedPasswordChange,
       [](AccountPending& p) { p.Phase = std::string(PendingPhaseServerCommitted); }, false},
      {"receipt for account 0", SealedPasswordChange,
       [](AccountPending& p) {
         // The key set names account 7, so a receipt for account 0 cannot belong to this request
         // even though its other three numbers fit.
         p.Phase = std::string(PendingPhaseServerCommitted);
         p.Receipt = p.ExpectedReceipt();
         p.Receipt->AccountID = 0;
       },
       false},
      {"receipt with another keys revision", SealedPasswordChange,
       [](AccountPending& p) {
         // The fixture expects keys revision 5, so this receipt says 6. One number off is enough
         // to refuse it, because the receipt then describes another change.
         p.Phase = std::string(PendingPhaseServerCommitted);
         p.Receipt = p.ExpectedReceipt();
         p.Receipt->KeysRevision++;
       },
       false},
      {"registration receipt names its new account", Registration,
       [](AccountPending& p) {
         // The key set of a registration still names account 0, so there is no id to compare with.
         // The receipt has to bring a real one, here 42, and the difference is accepted.
         p.Phase = std::string(PendingPhaseServerCommitted);
         p.Receipt = p.ExpectedReceipt();
         p.Receipt->AccountID = 42;
       },
       true},
      {"unknown phase", SealedPasswordChange, [](AccountPending& p) { p.Phase = "Ready-To-Send"; }, false},
      {"deletion", Deletion, [](AccountPending&) {}, true},
      {"deletion of purpose 0", Deletion, [](AccountPending& p) { p.Purpose = 0; }, true},
      {"deletion with a public key", Deletion, [](AccountPending& p) { p.Keys.PublicKey = Bytes(32, 1); }, false},
      {"deletion with a key epoch", Deletion, [](AccountPending& p) { p.Keys.KeyEpoch = 2; }, false},
      {"deletion without a key wrap", Deletion, [](AccountPending& p) { p.KeyWrap.clear(); }, false},
      {"deletion without a keys revision", Deletion, [](AccountPending& p) { p.Keys.KeysRevision = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPending p = c.base();
    c.change(p);
    EXPECT_EQ(p.ValidEnvelope(), c.valid);
  }
}

// Sealed, Token, IdempotencyKey and Body are made different on purpose, and the two records must
// still count as one request. The comparison runs in both directions because it must not depend on
// which side is the sealed one.
TEST(AccountPending, SameEnvelopeIgnoresWhatSealingChanges) {
  AccountPending plain = SealedPasswordChange();
  plain.Sealed = false;
  plain.Token = "access-token";
  plain.IdempotencyKey = "key-1";
  plain.Body = BytesOf(R"({"operation_id":"..."})");
  const AccountPending sealed = SealedPasswordChange();
  EXPECT_TRUE(plain.SameEnvelope(sealed));
  EXPECT_TRUE(sealed.SameEnvelope(plain));

  // Works on a copy, so the changes do not add up. The result is inverted: true means that
  // SameEnvelope noticed the change.
  auto differs = [&](void (*change)(AccountPending&)) {
    AccountPending other = sealed;
    change(other);
    return !sealed.SameEnvelope(other);
  };
  EXPECT_TRUE(differs([](AccountPending& p) { p.StagedAt++; }));
  EXPECT_TRUE(differs([](AccountPending& p) { p.Phase = ""; }));
  // A receipt of zeros still differs from no receipt, so presence counts and not just the numbers.
  EXPECT_TRUE(differs([](AccountPending& p) { p.Receipt = CredentialChangeResult{}; }));
  EXPECT_TRUE(differs([](AccountPending& p) { p.Keys.KeysRevision++; }));
  EXPECT_TRUE(differs([](AccountPending& p) { p.KeyWrap = {1}; }));
  EXPECT_TRUE(differs([](AccountPending& p) { p.Signature = "x"; }));
  AccountPending with_receipt = sealed;
  // The four numbers are account, auth revision, keys revision and recovery generation, in that
  // order.
  with_receipt.Receipt = CredentialChangeResult{7, 9, 5, 1};
  AccountPending other_receipt = with_receipt;
  other_receipt.Receipt->RecoveryGeneration = 2;
  EXPECT_FALSE(with_receipt.SameEnvelope(other_receipt));
  // Putting the number back makes the two equal again, which shows that receipts are compared by
  // content.
  other_receipt.Receipt->RecoveryGeneration = 1;
  EXPECT_TRUE(with_receipt.SameEnvelope(other_receipt));
}

// The expected receipt is put together from the account and keys revision in Keys and from the
// AuthRevision and RecoveryGeneration of the request, giving 7, 9, 5, 1. Each receipt refused for
// the password change is off in one number; a wrong keys revision is covered by a row of the
// ValidEnvelope table.
TEST(AccountPending, ReceiptExpectedAndMatched) {
  const AccountPending p = SealedPasswordChange();
  EXPECT_EQ(p.ExpectedReceipt(), (CredentialChangeResult{7, 9, 5, 1}));
  EXPECT_TRUE(p.MatchesReceipt({7, 9, 5, 1}));
  EXPECT_FALSE(p.MatchesReceipt({8, 9, 5, 1}));
  EXPECT_FALSE(p.MatchesReceipt({7, 10, 5, 1}));
  EXPECT_FALSE(p.MatchesReceipt({7, 9, 5, 2}));
  // A registration takes the account id from the receipt, so 123 matches, but 0 does not name an
  // account and is refused.
  EXPECT_TRUE(Registration().MatchesReceipt({123, 9, 5, 1}));
  EXPECT_FALSE(Registration().MatchesReceipt({0, 9, 5, 1}));
}

// The window is 82800 seconds, 23 times 3600, and its end is exclusive: after 82799 seconds the
// answer still counts as a refusal of the proof, after 82800 it no longer does.
TEST(AccountPending, ProofRefusedWithinTwentyThreeHours) {
  AccountPending rotation = SealedPasswordChange();
  rotation.Path = "/credentials/rotate-keys";
  rotation.Purpose = ActionRotateKeys;
  // Wrapped here and joined with another error below, so the check has to search the whole error
  // and not just compare the outermost one.
  const Error expired = errors::Wrap(consts::ErrReauthenticationExpired, "commit");
  EXPECT_TRUE(rotation.ProofRefused(expired, kStagedAt + 82799));
  EXPECT_FALSE(rotation.ProofRefused(expired, kStagedAt + 82800));
  EXPECT_TRUE(rotation.ProofRefused(errors::Join(consts::ErrNotFound, consts::ErrReauthenticationRequired), kStagedAt));
  EXPECT_FALSE(rotation.ProofRefused(consts::ErrOperationExpired, kStagedAt));

  // The window does not apply to a registration. An expired proof is no refusal there, while a
  // required one still is after 10,000,000 seconds, about 115 days.
  const AccountPending registration = Registration();
  EXPECT_FALSE(registration.ProofRefused(consts::ErrReauthenticationExpired, kStagedAt));
  EXPECT_TRUE(registration.ProofRefused(consts::ErrReauthenticationRequired, kStagedAt + 10'000'000));
  // Purpose 0 alone does not make the registration rule apply: a deletion with purpose 0 gives the
  // opposite answer to the same error.
  AccountPending deletion = Deletion();
  deletion.Purpose = 0;
  EXPECT_FALSE(deletion.ProofRefused(consts::ErrReauthenticationRequired, kStagedAt));

  AccountPending far = rotation;
  far.StagedAt = INT64_MAX;  // the window must not overflow
  // Adding 82800 to this StagedAt would pass the largest int64. The time elapsed here is -1
  // second, which lies inside the window.
  EXPECT_TRUE(far.ProofRefused(consts::ErrReauthenticationExpired, INT64_MAX - 1));
}

// Unresolved is what remains when an error settles nothing, so it has to be false wherever
// AuthorityLost or ProofRefused is true.
TEST(AccountPending, AuthorityLostAndUnresolved) {
  AccountPending sending = Registration();
  sending.Sealed = false;
  sending.Token = "access-token";
  const Error token_invalid = errors::Wrap(consts::ErrTokenInvalid, "register finish");
  EXPECT_TRUE(sending.AuthorityLost(token_invalid, kStagedAt));
  EXPECT_FALSE(sending.Unresolved(token_invalid, kStagedAt));
  EXPECT_FALSE(sending.AuthorityLost(consts::ErrSignInRequired, kStagedAt));  // not the token's refusal
  EXPECT_TRUE(sending.Unresolved(consts::ErrSignInRequired, kStagedAt));

  // The same error says nothing about a record that holds no token, so the request stays open and
  // can be taken up again.
  const AccountPending stored = Registration();  // no token
  EXPECT_FALSE(stored.AuthorityLost(token_invalid, kStagedAt));
  EXPECT_TRUE(stored.Unresolved(token_invalid, kStagedAt));

  // Sealed is still set on this record, and the refusal counts all the same: the token at hand
  // decides, not the seal. For a password change the refusal also has to fall inside the 23 hours.
  AccountPending change = SealedPasswordChange();
  change.Token = "access-token";
  EXPECT_TRUE(change.AuthorityLost(token_invalid, kStagedAt + 82799));
  EXPECT_FALSE(change.AuthorityLost(token_invalid, kStagedAt + 82800));
  EXPECT_TRUE(change.Unresolved(token_invalid, kStagedAt + 82800));

  struct Case {
    Error err;
    bool unresolved;
  };
  // Asked at the moment of staging, so the proof window is open. An expired operation leaves the
  // outcome unknown, the two answers about something missing do not, and the last row is a default
  // Error, which stands for no error.
  const Case cases[] = {
      {consts::ErrOperationExpired, true},
      {consts::ErrReauthenticationRequired, false},  // the proof was refused
      {consts::ErrNotFound, false},
      {consts::ErrAccountMissing, false},
      {Error(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.Message());
    EXPECT_EQ(change.Unresolved(c.err, kStagedAt), c.unresolved);
  }
  // Past the proof window a reauthentication answer is no longer a refusal.
  EXPECT_TRUE(change.Unresolved(consts::ErrReauthenticationRequired, kStagedAt + 82800));
}

// The call goes through a child context, so the callback has to be found in the parent that
// carries it.
TEST(AccountSending, CallsTheCallbackOfItsContext) {
  AccountSending(Context::Background());  // nothing carried: nothing happens
  int calls = 0;
  const Context ctx = WithAccountSending(Context::Background(), [&] { ++calls; });
  auto [child, cancel] = ctx.WithCancel();
  AccountSending(child);
  EXPECT_EQ(calls, 1);
  cancel();
  // Built on ctx, which does carry a callback. The empty one hides it instead of falling back to
  // it, so the count stays at 1.
  AccountSending(WithAccountSending(ctx, nullptr));  // an empty callback is no callback
  EXPECT_EQ(calls, 1);
}

// ValidEnvelope would refuse this record, since it is unsealed and holds a token. The JSON code
// carries it all the same, because writing and reading do not apply the rules of a stored request.
AccountPending FullPending() {
  AccountPending p = Deletion();
  p.Sealed = false;
  p.Signature = "Ann <a&b>";
  p.Token = "tok";
  p.IdempotencyKey = "idem";
  // The bytes 0, 1, 2 become AAEC and 255 becomes /w==, which shows both the standard alphabet and
  // the padding.
  p.Body = {0, 1, 2, 0xFF};
  p.Phase = std::string(PendingPhaseServerCommitted);
  p.Receipt = CredentialChangeResult{7, 9, 3, 1};
  return p;
}

TEST(AccountPendingJson, WritesFieldNamesInOrderAndRoundTrips) {
  const AccountPending p = FullPending();
  Result<std::string> json = p.MarshalJSON();
  ASSERT_TRUE(json.ok());
  // Stops at the opening quote of KeyWrap, whose bytes come from the fixture. The text before it
  // fixes names, order and null values.
  const std::string want_prefix =
      R"({"Sealed":false,"ID":"op-1","Generation":2,"LibraryGeneration":4,"Handle":"ann.lee",)"
      R"("Signature":"Ann \u003ca\u0026b\u003e","Method":"DELETE","Path":"/account","Token":"tok",)"
      R"("IdempotencyKey":"idem","Body":"AAEC/w==","Keys":{"account_id":7,"public_key":null,"key_epoch":0,)"
      R"("keys_revision":3,"password_wrap":null,"recovery_wrap":null,"secrets_wrap":null},"AuthRevision":9,)"
      R"("RecoveryGeneration":1,"Purpose":5,"Phase":"server-committed","StagedAt":1700000000,)"
      R"("Receipt":{"account_id":7,"auth_revision":9,"keys_revision":3,"recovery_generation":1},"KeyWrap":")";
  EXPECT_TRUE(json->starts_with(want_prefix)) << *json;

  AccountPending read;
  ASSERT_FALSE(read.UnmarshalJSON(*json));
  EXPECT_TRUE(read.SameEnvelope(p));
  EXPECT_EQ(read.Token, p.Token);
  EXPECT_EQ(read.IdempotencyKey, p.IdempotencyKey);
  EXPECT_EQ(read.Body, p.Body);
  EXPECT_EQ(read.Sealed, p.Sealed);

  AccountPending no_receipt = SealedPasswordChange();
  json = no_receipt.MarshalJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(json->ends_with(R"("Receipt":null,"KeyWrap":null})")) << *json;
  // The record still holds the receipt of the first document here, so a null has to clear it and
  // not just leave it alone.
  ASSERT_FALSE(read.UnmarshalJSON(*json));
  EXPECT_FALSE(read.Receipt.has_value());
  EXPECT_TRUE(read.ValidEnvelope());
}

TEST(AuthPendingEnvelope, EncodesSchemaTwoAndReadsOneAndTwo) {
  const AccountPending p = FullPending();
  Result<std::string> envelope = AuthPendingEncode(p);
  ASSERT_TRUE(envelope.ok());
  EXPECT_TRUE(envelope->starts_with(R"({"schema":2,"pending":{"Sealed":false,"ID":"op-1",)")) << *envelope;

  Result<AccountPending> read = AuthPendingDecode(*envelope);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->SameEnvelope(p));
  EXPECT_EQ(read->Token, "tok");

  Result<std::string> inner = p.MarshalJSON();
  ASSERT_TRUE(inner.ok());
  // The schema comes after the pending member, so the reader must not depend on their order.
  Result<AccountPending> schema1 = AuthPendingDecode(R"({"pending":)" + *inner + R"(,"schema":1})");
  ASSERT_TRUE(schema1.ok());
  EXPECT_TRUE(schema1->SameEnvelope(p));
}

TEST(AuthPendingEnvelope, RefusesEverythingElseAsMismatchedWraps) {
  Result<std::string> inner = FullPending().MarshalJSON();
  ASSERT_TRUE(inner.ok());
  const std::string pending = *inner;
  struct Case {
    const char* name;
    std::string doc;
  };
  // Purpose 300 does not fit a uint8, which ends at 255. The ID of 1048576 characters takes its
  // document past the size limit once the text around it is added. The UTF-8 row is an ordinary
  // literal because a raw one would keep the escape as four characters.
  const Case cases[] = {
      {"schema 3", R"({"schema":3,"pending":)" + pending + "}"},
      {"schema 0", R"({"schema":0,"pending":)" + pending + "}"},
      {"no schema", R"({"pending":)" + pending + "}"},
      {"schema as text", R"({"schema":"2","pending":)" + pending + "}"},
      {"schema 2.0", R"({"schema":2.0,"pending":)" + pending + "}"},
      {"no pending", R"({"schema":2})"},
      {"pending null", R"({"schema":2,"pending":null})"},
      {"pending a list", R"({"schema":2,"pending":[]})"},
      {"duplicate schema", R"({"schema":2,"schema":1,"pending":)" + pending + "}"},
      {"duplicate member inside", R"({"schema":2,"pending":{"ID":"a","ID":"b"}})"},
      {"wrong type inside", R"({"schema":2,"pending":{"Generation":"2"}})"},
      {"huge number inside", R"({"schema":2,"pending":{"StagedAt":1e400}})"},
      {"purpose out of range", R"({"schema":2,"pending":{"Purpose":300}})"},
      {"body not base64", R"({"schema":2,"pending":{"Body":"@@"}})"},
      {"receipt of the wrong type", R"({"schema":2,"pending":{"Receipt":"x"}})"},
      {"invalid UTF-8", "{\"schema\":2,\"pending\":{\"ID\":\"\xFF\"}}"},
      {"truncated", R"({"schema":2,"pending":)" + pending.substr(0, pending.size() / 2)},
      {"trailing", R"({"schema":2,"pending":)" + pending + "}x"},
      {"over a mebibyte", R"({"schema":2,"pending":{"ID":")" + std::string(1 << 20, 'i') + R"("}})"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<AccountPending> read = AuthPendingDecode(c.doc);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(errors::Is(read.error(), consts::ErrKeyWrapsMismatch));
  }
}

// The record is filled before the read, so a value written ahead of the failure would show. In the
// last document both IDs are the same, and the repeated name is refused even so.
TEST(AccountPendingJson, BadStoredDocumentsLeaveTheRecordAlone) {
  const AccountPending kept = SealedPasswordChange();
  for (const char* doc : {"", "null", "[]", R"({"Sealed":"yes"})", R"({"Keys":[]})", R"({"Keys":{"account_id":-1.5}})",
                          R"({"ID":"a","ID":"a"})"}) {
    SCOPED_TRACE(doc);
    AccountPending p = kept;
    EXPECT_TRUE(p.UnmarshalJSON(doc));
    EXPECT_TRUE(p.SameEnvelope(kept));
  }
}

}  // namespace
}  // namespace hollvane::models
