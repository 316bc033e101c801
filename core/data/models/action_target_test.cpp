/*
 * Exercises targets and bindings mostly by breaking one thing at a time: a fixture supplies a
 * record that passes, a table entry changes it, and a loop compares the outcome with the expected
 * error. For matching, the intent is derived from the binding, so the two agree until an entry
 * alters one side. An Error converts to true when it holds a failure, so EXPECT_FALSE around a
 * check means that the check passed. The JSON tests pin the member order at the ends of the text
 * and then read the text back.
 */
#include "core/data/models/action_target.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/account_key_set.h"
#include "testing/account_fixtures.h"

namespace hollvane::models {
namespace {

using testing::KeyCell;

TEST(ActionPurpose, ValidAndNeedsCredential) {
  // The counter is an int because a uint8_t wraps from 255 to 0 and would never reach 256.
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    const ActionPurpose p(static_cast<uint8_t>(v));
    // The accepted numbers are spelled out here as well, so adding a purpose means changing this
    // line on purpose.
    EXPECT_EQ(p.Valid(), v == 1 || v == 3 || v == 4 || v == 5 || v == 6);
    EXPECT_EQ(p.NeedsCredential(), v == 1 || v == 4);
  }
}

// This is the baseline for the refusal table below: if a fixture were invalid by itself, entries
// there could pass for the wrong reason.
TEST(ActionTarget, EachValidTargetPassesValidate) {
  for (uint8_t purpose : {1, 3, 4, 5, 6}) {
    // The cast makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(int(purpose));
    const ActionTarget t = testing::ValidActionTarget(purpose);
    EXPECT_TRUE(t.Valid());
    EXPECT_FALSE(t.Validate()) << t.Validate().Message();
  }
}

TEST(ActionTarget, ValidateRefusesBrokenTargets) {
  struct Case {
    const char* name;
    uint8_t purpose;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(ActionTarget&);
  };
  // The first entries break the shape or the shared numbers, the later ones the contents of a
  // part. In "part of another purpose" a recovery target is relabelled as a deletion, so it has
  // one part too many and one too few.
  const Case cases[] = {
      {"purpose 2", 5, [](ActionTarget& t) { t.Purpose = 2; }},
      {"deletion that also carries a password part", 5,
       [](ActionTarget& t) { t.Password = testing::ValidActionTarget(1).Password; }},
      {"rotation without its part", 6, [](ActionTarget& t) { t.RotateKeys.reset(); }},
      {"part of another purpose", 3, [](ActionTarget& t) { t.Purpose = 5; }},
      {"account id 0", 5, [](ActionTarget& t) { t.AccountID = 0; }},
      {"auth revision 0", 5, [](ActionTarget& t) { t.AuthRevision = 0; }},
      {"keys revision 0", 5, [](ActionTarget& t) { t.KeysRevision = 0; }},
      {"expected recovery generation 0", 5, [](ActionTarget& t) { t.ExpectedRecoveryGeneration = 0; }},
      {"password: zero operation id", 1,
       [](ActionTarget& t) {
         // Parts are held as pointers to const, so an entry copies the part, edits the copy and
         // swaps the pointer. The later entries that use make_shared with a dereferenced part do
         // the same.
         auto p = std::make_shared<ActionPasswordTarget>(*t.Password);
         p->OperationID.fill(0);
         t.Password = p;
       }},
      {"password: invalid metadata", 1,
       [](ActionTarget& t) {
         auto p = std::make_shared<ActionPasswordTarget>(*t.Password);
         // The lengths and the operation ID stay good, so the refusal has to come from the
         // metadata's own Valid.
         p->Metadata.AuthKeyID = 0;
         t.Password = p;
       }},
      {"password: 191-byte record", 1,
       [](ActionTarget& t) {
         auto p = std::make_shared<ActionPasswordTarget>(*t.Password);
         // Takes the record from 192 bytes to 191; the length must match exactly.
         p->Record.pop_back();
         t.Password = p;
       }},
      {"recovery: 65-byte wrap", 3,
       [](ActionTarget& t) { t.Recovery = std::make_shared<ActionRecoveryTarget>(ActionRecoveryTarget{Bytes(65, 1), Bytes(32, 6), 2}); }},
      {"recovery: generation 0", 3,
       [](ActionTarget& t) { t.Recovery = std::make_shared<ActionRecoveryTarget>(ActionRecoveryTarget{KeyCell(2, 1), Bytes(32, 6), 0}); }},
      {"delete: handle not canonical", 5,
       [](ActionTarget& t) { t.Delete = std::make_shared<ActionDeleteTarget>(ActionDeleteTarget{"Ann.Lee"}); }},
      {"rotate: stale handle form", 6,
       [](ActionTarget& t) {
         auto p = std::make_shared<ActionMasterKeyRotateTarget>(*t.RotateKeys);
         // The leading sign alone makes this name non-canonical, where the deletion entry above
         // uses capital letters.
         p->ConfirmHandle = "@ann.lee";
         t.RotateKeys = p;
       }},
      {"rotate: no previous-master wrap", 6,
       [](ActionTarget& t) {
         auto p = std::make_shared<ActionMasterKeyRotateTarget>(*t.RotateKeys);
         // An empty wrap is wrong for a rotation, although it is the only accepted form for a
         // start over.
         p->PreviousMasterWrap.clear();
         t.RotateKeys = p;
       }},
      {"rotate: expected epoch 0", 6,
       [](ActionTarget& t) {
         auto p = std::make_shared<ActionMasterKeyRotateTarget>(*t.RotateKeys);
         p->ExpectedEpoch = 0;
         t.RotateKeys = p;
       }},
      {"start over: previous-master wrap present", 4,
       [](ActionTarget& t) {
         auto p = std::make_shared<ActionStartOverTarget>(*t.StartOver);
         // The reverse of the rotation entry: here the mere presence of the wrap is the fault.
         p->KeySet.PreviousMasterWrap = KeyCell(4, 1);
         t.StartOver = p;
       }},
      {"start over: auth key id 0", 4,
       [](ActionTarget& t) {
         auto p = std::make_shared<ActionStartOverTarget>(*t.StartOver);
         // This is the part's own AuthKeyID, tested by the target before the key set is validated.
         p->AuthKeyID = 0;
         t.StartOver = p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each entry starts from a new target, so no change carries over to the next.
    ActionTarget t = testing::ValidActionTarget(c.purpose);
    c.change(t);
    EXPECT_TRUE(errors::Is(t.Validate(), consts::ErrRequestInvalid)) << t.Validate().Message();
  }
}

TEST(ActionTarget, StartOverKeySetFailsWithItsOwnFormatError) {
  ActionTarget t = testing::ValidActionTarget(4);
  auto p = std::make_shared<ActionStartOverTarget>(*t.StartOver);
  // Validate does not test the record length of a start over itself, so the fault reaches the key
  // set's check. Shortening one of the wraps instead would give ErrRequestInvalid.
  p->KeySet.Record.pop_back();
  t.StartOver = p;
  const Error err = t.Validate();
  const auto* format = errors::As<consts::RecoveryFormatError>(err);
  // Has to be an ASSERT because the next line dereferences the pointer.
  ASSERT_NE(format, nullptr) << err.Message();
  EXPECT_EQ(format->Field, "record");
  // The format error must not also count as ErrRequestInvalid, or callers could not tell the two
  // apart.
  EXPECT_FALSE(errors::Is(err, consts::ErrRequestInvalid));
}

TEST(NativeAccount, ActionTargetCarriesIdsAndRevisions) {
  NativeAccount account;
  // The four numbers differ from one another, so a field copied into the wrong place shows up.
  account.AccountID = 7;
  account.AuthRevision = 4;
  account.KeysRevision = 5;
  account.RecoveryGeneration = 3;
  const ActionTarget t = account.ActionTarget(ActionDelete);
  EXPECT_EQ(t.Purpose, ActionDelete);
  EXPECT_EQ(t.AccountID, 7);
  EXPECT_EQ(t.AuthRevision, 4);
  EXPECT_EQ(t.KeysRevision, 5);
  EXPECT_EQ(t.ExpectedRecoveryGeneration, 3);
  EXPECT_FALSE(t.Valid());  // no part yet
}

// Builds the intent that a binding answers exactly. The values are positional and must follow the
// field order of ActionIntent; neighbours often share a type, so two swapped hashes would still
// compile. The token's expiry is taken from AuthorityExpiresAt.
ActionIntent IntentFor(const ActionBinding& b) {
  return ActionIntent{b.Origin,         b.Handle,       b.AccountID,     b.Purpose,
                      b.AuthRevision,   b.KeysRevision, b.RecoveryGeneration, b.KeyEpoch,
                      b.RequestKeyHash, b.TargetDigest, b.AuthorityHash, b.CredentialOperationID,
                      b.AuthorityExpiresAt};
}

TEST(ActionBinding, Validate) {
  struct Case {
    const char* name;
    void (*change)(ActionBinding&);
    bool valid;
  };
  // Limits are tested from both sides: 300 seconds passes and 301 fails, and expiry together with
  // the authority passes while one second later fails. The "created at 0" entry also sets
  // ExpiresAt to 10, which keeps the lifetime legal so that only the rule on CreatedAt can refuse
  // it.
  const Case cases[] = {
      {"as built", [](ActionBinding&) {}, true},
      {"lives exactly 300 s", [](ActionBinding& b) { b.ExpiresAt = b.CreatedAt + 300; }, true},
      {"lives 301 s", [](ActionBinding& b) { b.ExpiresAt = b.CreatedAt + 301; }, false},
      {"expires with its authority", [](ActionBinding& b) { b.AuthorityExpiresAt = b.ExpiresAt; }, true},
      {"outlives its authority", [](ActionBinding& b) { b.AuthorityExpiresAt = b.ExpiresAt - 1; }, false},
      {"expires when created", [](ActionBinding& b) { b.ExpiresAt = b.CreatedAt; }, false},
      {"version 2", [](ActionBinding& b) { b.Version = 2; }, false},
      {"purpose 2", [](ActionBinding& b) { b.Purpose = 2; }, false},
      {"plain http origin", [](ActionBinding& b) { b.Origin = "http://auth.example.com"; }, false},
      {"loopback http origin", [](ActionBinding& b) { b.Origin = "http://127.0.0.1:8080"; }, true},
      {"handle not canonical", [](ActionBinding& b) { b.Handle = "Ann.Lee"; }, false},
      {"metadata profile 2", [](ActionBinding& b) { b.ProfileID = 2; }, false},
      {"key epoch 0", [](ActionBinding& b) { b.KeyEpoch = 0; }, false},
      {"created at 0", [](ActionBinding& b) { b.CreatedAt = 0; b.ExpiresAt = 10; }, false},
      {"auth version 0", [](ActionBinding& b) { b.AuthVersion = 0; }, false},
      {"15-byte action id", [](ActionBinding& b) { b.ActionID.pop_back(); }, false},
      {"31-byte nonce", [](ActionBinding& b) { b.Nonce.pop_back(); }, false},
      {"empty session family", [](ActionBinding& b) { b.SessionFamily.clear(); }, false},
      {"33-byte target digest", [](ActionBinding& b) { b.TargetDigest.push_back(0); }, false},
      {"credential operation id on purpose 5", [](ActionBinding& b) { b.CredentialOperationID = Bytes(16, 7); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's default purpose takes no credential operation, which the last entry relies on:
    // for purposes 1 and 4 its 16-byte ID would be accepted.
    ActionBinding b = testing::ValidActionBinding();
    c.change(b);
    const Error err = b.Validate();
    EXPECT_EQ(!err, c.valid);
    if (err) {
      EXPECT_TRUE(errors::Is(err, consts::ErrRequestInvalid));
    }
  }
  // These cases stand outside the table because they need fixtures for other purposes. They cover
  // the ID rule in both directions: required for purposes 1 and 4, forbidden for the rest.
  EXPECT_FALSE(testing::ValidActionBinding(ActionPasswordChange).Validate());
  ActionBinding no_id = testing::ValidActionBinding(ActionStartOver);
  no_id.CredentialOperationID.clear();
  EXPECT_TRUE(errors::Is(no_id.Validate(), consts::ErrRequestInvalid));
  ActionBinding purpose3 = testing::ValidActionBinding(ActionRecoveryReplace);
  // The length is right, so only the purpose can cause the refusal.
  purpose3.CredentialOperationID = Bytes(16, 7);
  EXPECT_TRUE(errors::Is(purpose3.Validate(), consts::ErrRequestInvalid));
}

TEST(ActionBinding, MatchesIntent) {
  struct Case {
    const char* name;
    ActionPurpose purpose;
    // Entries receive both sides, since a mismatch can start from either one.
    void (*change)(ActionBinding&, ActionIntent&);
    Error want;
  };
  const Case cases[] = {
      {"same", ActionDelete, [](ActionBinding&, ActionIntent&) {}, Error()},
      {"same, with a credential operation", ActionStartOver, [](ActionBinding&, ActionIntent&) {}, Error()},
      {"expires one second after the token", ActionDelete,
       [](ActionBinding& b, ActionIntent& i) { i.MaxExpiresAt = b.ExpiresAt - 1; }, consts::ErrReauthenticationExpired},
      {"lives 301 s", ActionDelete, [](ActionBinding& b, ActionIntent&) { b.ExpiresAt = b.CreatedAt + 301; },
       consts::ErrReauthenticationExpired},
      {"handle differs in case", ActionDelete, [](ActionBinding& b, ActionIntent&) { b.Handle = "Ann.Lee"; },
       consts::ErrOperationRequestChanged},
      {"origin differs", ActionDelete, [](ActionBinding&, ActionIntent& i) { i.Origin += ":443"; },
       consts::ErrOperationRequestChanged},
      {"version 2", ActionDelete, [](ActionBinding& b, ActionIntent&) { b.Version = 2; },
       consts::ErrOperationRequestChanged},
      {"metadata profile 2", ActionDelete, [](ActionBinding& b, ActionIntent&) { b.ProfileID = 2; },
       consts::ErrOperationRequestChanged},
      {"purpose 3 with a credential operation id", ActionRecoveryReplace,
       [](ActionBinding& b, ActionIntent& i) { b.CredentialOperationID = i.CredentialOperationID = Bytes(16, 1); },
       consts::ErrOperationRequestChanged},
      {"credential operation id differs", ActionPasswordChange,
       [](ActionBinding& b, ActionIntent&) { b.CredentialOperationID[0] ^= 1; }, consts::ErrOperationRequestChanged},
      {"request key hash differs", ActionDelete, [](ActionBinding& b, ActionIntent&) { b.RequestKeyHash[5] ^= 1; },
       consts::ErrOperationRequestChanged},
      {"key epoch differs", ActionDelete, [](ActionBinding&, ActionIntent& i) { i.KeyEpoch++; },
       consts::ErrOperationRequestChanged},
      {"both differ: the request change wins", ActionDelete,
       [](ActionBinding& b, ActionIntent& i) {
         // A limit of 0 alone would give ErrReauthenticationExpired; with the account changed as
         // well, the expected error shows which test comes first.
         i.MaxExpiresAt = 0;
         b.AccountID = 8;
       },
       consts::ErrOperationRequestChanged},
      {"service's own choices are not compared", ActionDelete,
       [](ActionBinding& b, ActionIntent&) {
         // Validate would refuse this binding for its 3-byte ActionID and empty Nonce, yet it
         // still matches. Matching therefore does not replace validation.
         b.AuthVersion = 99;
         b.ActionID = Bytes(3, 0);
         b.Nonce.clear();
         b.SessionFamily.clear();
       },
       Error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionBinding b = testing::ValidActionBinding(c.purpose);
    // The intent is taken before the change is applied. Built afterwards, it would copy the
    // altered binding and hide the difference.
    ActionIntent i = IntentFor(b);
    c.change(b, i);
    const Error err = b.MatchesIntent(i);
    // A default Error in want stands for success, which is checked directly rather than through
    // errors::Is.
    if (!c.want) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_TRUE(errors::Is(err, c.want)) << err.Message();
    }
  }
}

TEST(ActionBindingJson, RoundTripsWithMetadataInline) {
  const ActionBinding b = testing::ValidActionBinding(ActionPasswordChange);
  Result<std::string> json = b.MarshalJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(json->starts_with(R"({"version":1,"origin":"https://auth.example.com","handle":"ann.lee",)")) << *json;
  // Finding profile_id right after the operation ID shows that the metadata sits inline, not in a
  // nested object, and follows the binding's last own member.
  EXPECT_NE(json->find(R"("credential_operation_id":"BwcHBwcHBwcHBwcHBwcHBw==","profile_id":1,)"),
            std::string::npos)
      << *json;
  EXPECT_TRUE(json->ends_with(R"("auth_key_id":3,"ksf_salt":"AgICAgICAgICAgICAgICAg=="})")) << *json;
  ActionBinding read;
  ASSERT_FALSE(read.UnmarshalJSON(*json));
  // Matching skips the fields chosen by the service and most of the metadata, so the next two
  // lines add a metadata comparison and the length checks.
  EXPECT_FALSE(read.MatchesIntent(IntentFor(b)));
  EXPECT_TRUE(read.Metadata().Equal(b));
  EXPECT_FALSE(read.Validate());

  const ActionBinding no_credential = testing::ValidActionBinding(ActionDelete);
  json = no_credential.MarshalJSON();
  ASSERT_TRUE(json.ok());
  // The key itself must be missing, not merely hold an empty value.
  EXPECT_EQ(json->find("credential_operation_id"), std::string::npos);

  ActionBinding kept = b;
  // 65536 is one more than a uint16 can hold, and 256 below is one more than a uint8 can. Both
  // must fail instead of wrapping to 0.
  EXPECT_TRUE(kept.UnmarshalJSON(R"({"version":65536})"));
  EXPECT_TRUE(kept.UnmarshalJSON(R"({"purpose":256})"));
  // A failed read leaves the earlier version in place; a wrapped or reset value would be 0.
  EXPECT_EQ(kept.Version, 1);
}

TEST(ActionMasterKeyRotateTargetJson, RoundTrips) {
  const ActionTarget t = testing::ValidActionTarget(6);
  Result<std::string> json = t.RotateKeys->MarshalJSON();
  ASSERT_TRUE(json.ok());
  // Together with the next check this pins the first two members and the last one, and so the ends
  // of the documented order.
  EXPECT_TRUE(json->starts_with(R"({"confirm_handle":"ann.lee","public_key":")")) << *json;
  EXPECT_TRUE(json->ends_with(R"(,"expected_epoch":1})")) << *json;
  ActionMasterKeyRotateTarget read;
  ASSERT_FALSE(read.UnmarshalJSON(*json));
  EXPECT_EQ(read.ConfirmHandle, "ann.lee");
  // The wraps are compared with the source target, so two members read into each other's fields
  // would be noticed if their bytes differ.
  EXPECT_EQ(read.PreviousMasterWrap, t.RotateKeys->PreviousMasterWrap);
  EXPECT_EQ(read.SecretsWrap, t.RotateKeys->SecretsWrap);
  EXPECT_EQ(read.ExpectedEpoch, 1u);
}

}  // namespace
}  // namespace hollvane::models
