/*
 * Checks the account messages in memory, with no request sent: what the body builders write, what
 * the decoders read back and how failed answers become errors. Requests are compared with literal
 * JSON text, so a change in member order, escaping or null handling fails a test. Small helpers
 * make the inputs: one wraps a body as a sent answer, one builds a problem document, and one
 * builds an action target for a purpose number. The tests share only these helpers and a constant
 * token, so they can run in any order.
 */
#include "core/data/adapters/account/auth_messages.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/record_json.h"

namespace hollvane::adapters {
namespace {

using models::Bytes;

// Long fields get their expected base64 from this helper, while short ones are spelled out in the
// literals. The literals are what pin the alphabet and the padding.
std::string MsgB64(const Bytes& b) { return models::record_json::Base64Std(b); }

// The status defaults to 200, so when a decoder refuses such an answer, the body is the cause and
// not the status.
SentAnswer MsgAnswer(std::string body, int status = 200) {
  ClientResponse r;
  r.Status = status;
  r.Body = std::move(body);
  return r;
}

// The content type is needed: ClientResponse::ProblemType gives "" without it, and the slug would
// never be seen. An empty retry_after leaves the header out altogether instead of sending an empty
// one.
ClientResponse MsgProblem(int status, std::string_view slug, std::string retry_after = "") {
  ClientResponse r;
  r.Status = status;
  r.Header.Add("Content-Type", "application/problem+json");
  if (!retry_after.empty()) r.Header.Add("Retry-After", retry_after);
  r.Body = R"({"type":")" + ProblemTypeURI(slug) + R"("})";
  return r;
}

// Unpadded base64 of 32 bytes has 43 characters, 258 bits for 256, so the last two bits must be
// zero. "Q" is 010000 and meets that; its upper four bits make the last byte 4, which keeps the
// token from being all zero.
const std::string kMsgToken = std::string(42, 'A') + "Q";  // 32 bytes, not all zero

// Fills only the payload that belongs to the purpose. A number with no case here, such as 7, gives
// a target with the common fields and no payload, which InvalidTargetsBuildNothing relies on.
models::ActionTarget MsgTarget(uint8_t purpose) {
  models::ActionTarget t;
  t.Purpose = purpose;
  // The common fields hold different numbers, so two members swapped in a builder show up in the
  // expected text.
  t.AccountID = 7;
  t.AuthRevision = 2;
  t.KeysRevision = 3;
  t.ExpectedRecoveryGeneration = 4;
  switch (purpose) {
    case 1: {
      auto p = std::make_shared<models::ActionPasswordTarget>();
      p->OperationID.fill(1);
      // Each byte field has its own fill value, which makes a mix-up between wraps, records and
      // keys visible in the base64.
      p->Record = Bytes(192, 2);
      p->PasswordWrap = Bytes(88, 3);
      t.Password = p;
      break;
    }
    case 3: {
      auto p = std::make_shared<models::ActionRecoveryTarget>();
      p->RecoveryWrap = Bytes(66, 4);
      p->RecoveryPublicKey = Bytes(32, 5);
      p->RecoveryGeneration = 9;
      t.Recovery = p;
      break;
    }
    case 4: {
      auto p = std::make_shared<models::ActionStartOverTarget>();
      p->OperationID.fill(6);
      p->ConfirmHandle = "alice";
      p->KeySet.ProfileID = 1;
      p->KeySet.KeyEpoch = 2;
      t.StartOver = p;
      break;
    }
    case 5: {
      auto p = std::make_shared<models::ActionDeleteTarget>();
      p->ConfirmHandle = "a&b";
      t.Delete = p;
      break;
    }
    case 6: {
      auto p = std::make_shared<models::ActionMasterKeyRotateTarget>();
      // The wraps of this target stay empty, and the commit case expects them as null members.
      p->ConfirmHandle = "alice";
      p->ExpectedEpoch = 1;
      p->PublicKey = Bytes(32, 7);
      t.RotateKeys = p;
      break;
    }
  }
  return t;
}

TEST(AuthRequestTest, HeadersOnlyForWhatIsGiven) {
  // With an empty token, an empty key and no body, no header may be added, not even one with an
  // empty value.
  ClientRequest bare = AuthRequest("GET", "/account", "", "", std::nullopt);
  EXPECT_TRUE(bare.Header.Fields().empty());
  EXPECT_FALSE(bare.Body.has_value());
  // A present but empty body differs from an absent one: it still brings the Content-Type header.
  ClientRequest empty_body = AuthRequest("POST", "/x", "", "", std::string());
  ASSERT_EQ(empty_body.Header.Fields().size(), 1u);
  EXPECT_EQ(empty_body.Header.Get("Content-Type"), "application/json");
  ClientRequest full = AuthRequest("POST", "/session/refresh", "tok", "key-1", std::string("{}"));
  EXPECT_EQ(full.Header.Get("Authorization"), "Bearer tok");
  EXPECT_EQ(full.Header.Get("Idempotency-Key"), "key-1");
  // The three are Authorization, Idempotency-Key and Content-Type; the count would catch an extra
  // or doubled header.
  EXPECT_EQ(full.Header.Fields().size(), 3u);
  EXPECT_EQ(*full.Body, "{}");
  EXPECT_EQ(full.Method, "POST");
  EXPECT_EQ(full.Path, "/session/refresh");
}

TEST(AuthBodiesTest, ExactWireForms) {
  // The bytes fb fb split into 111110, 111111 and 1011 padded to 101100, which gives "+/s=". The
  // value holds both characters in which standard base64 differs from the URL-safe alphabet, so
  // the wrong encoder would fail here.
  const Bytes a(2, 0xfb), b(1, 0x01);
  models::AccountKeySet keys;
  keys.KeyEpoch = 1;
  keys.Password = Bytes{1};
  keys.PublicKey = Bytes{2};
  keys.Recovery = Bytes{3};
  keys.Secrets = Bytes{4};
  // Set on purpose, although the expected register finish body has no member for it. The builder
  // must leave the previous master wrap out even when the key set carries one.
  keys.PreviousMaster = Bytes{5};
  models::NativeAccount account;
  account.AccountID = 7;
  account.AuthRevision = 2;
  account.KeysRevision = 3;
  struct Case {
    const char* name;
    Result<std::string> got;
    std::string want;
  };
  // The bodies are built while this table is initialised, before the loop runs. Prepare bodies
  // nest the payload under "target" and carry expected_recovery_generation; commit bodies put the
  // payload members at the top level, in sorted order with the rest, and leave that generation
  // out. An empty byte field is written as null, as with recovery_public_key in register finish.
  const Case cases[] = {
      {"register start", AuthRegisterStartBody("a&b<>", a), R"({"handle":"a\u0026b\u003c\u003e","registration_request":"+/s="})"},
      {"register finish", AuthRegisterFinishBody(a, b, Bytes{}, keys),
       R"({"attempt_id":"+/s=","key_epoch":1,"password_wrap":"AQ==","public_key":"Ag==","record":"AQ==","recovery_public_key":null,"recovery_wrap":"Aw==","secrets_wrap":"BA=="})"},
      {"login start", AuthLoginStartBody("alice", a), R"({"handle":"alice","ke1":"+/s="})"},
      {"login finish", AuthLoginFinishBody(a, b), R"({"attempt_id":"+/s=","ke3":"AQ=="})"},
      {"refresh", AuthRefreshBody("r"), R"({"refresh":"r"})"},
      {"credentials prepare", AuthCredentialsPrepareBody(1, a, account),
       R"({"account_id":7,"auth_revision":2,"keys_revision":3,"purpose":1,"registration_request":"+/s="})"},
      {"recovery start", AuthRecoveryStartBody("alice"), R"({"handle":"alice"})"},
      {"recovery proof", AuthRecoveryProofBody(a, b), R"({"attempt_id":"+/s=","signature":"AQ=="})"},
      {"reauth start", AuthReauthStartBody(a, b), R"({"action_id":"+/s=","ke1":"AQ=="})"},
      {"reauth finish", AuthReauthFinishBody(a, b, a), R"({"action_id":"+/s=","attempt_id":"AQ==","ke3":"+/s="})"},
      {"prepare delete", AuthActionPrepareBody(MsgTarget(5)),
       R"({"account_id":7,"auth_revision":2,"expected_recovery_generation":4,"keys_revision":3,"purpose":5,"target":{"confirm_handle":"a\u0026b"}})"},
      {"prepare recovery", AuthActionPrepareBody(MsgTarget(3)),
       R"({"account_id":7,"auth_revision":2,"expected_recovery_generation":4,"keys_revision":3,"purpose":3,"target":{"recovery_generation":9,"recovery_public_key":"BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU=","recovery_wrap":")" +
                                 MsgB64(Bytes(66, 4)) + R"("}})"},
      {"commit delete", AuthActionCommitBody(a, "grant", MsgTarget(5)),
       R"({"account_id":7,"action_grant":"grant","action_id":"+/s=","auth_revision":2,"confirm_handle":"a\u0026b","keys_revision":3,"purpose":5})"},
      {"commit rotate", AuthActionCommitBody(a, "g", MsgTarget(6)),
       R"({"account_id":7,"action_grant":"g","action_id":"+/s=","auth_revision":2,"confirm_handle":"alice","expected_epoch":1,"keys_revision":3,"password_wrap":null,"previous_master_wrap":null,"public_key":")" +
           MsgB64(Bytes(32, 7)) + R"(","purpose":6,"recovery_wrap":null,"secrets_wrap":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stop the test on an error, since the next line reads the value of the result.
    ASSERT_TRUE(c.got.ok()) << c.got.error().Message();
    EXPECT_EQ(*c.got, c.want);
  }
}

TEST(AuthBodiesTest, PasswordAndStartOverCommitsAndRecoveryCommit) {
  auto pw = AuthActionCommitBody(Bytes{9}, "g", MsgTarget(1));
  ASSERT_TRUE(pw.ok());
  // The operation id is 16 bytes of 1, hence 24 base64 characters with two for padding. The two
  // long fields are spliced in with MsgB64 to keep the literal readable.
  EXPECT_EQ(*pw, R"({"account_id":7,"action_grant":"g","action_id":"CQ==","auth_revision":2,"keys_revision":3,"operation_id":"AQEBAQEBAQEBAQEBAQEBAQ==","password_wrap":")" +
                     MsgB64(Bytes(88, 3)) + R"(","purpose":1,"record":")" + MsgB64(Bytes(192, 2)) + R"("})");
  auto so = AuthActionPrepareBody(MsgTarget(4));
  ASSERT_TRUE(so.ok());
  // Only the start of the nested object is compared. It shows that the key set sits inside the
  // target and that an unset credential id is null, not missing.
  EXPECT_NE(so->find(R"("target":{"confirm_handle":"alice","key_set":{"credential_id":null,"key_epoch":2,)"),
            std::string::npos)
      << *so;
  // Unlike the other empty wraps, this one is left out entirely when it is empty. The rotate
  // commit above differs: there the same member is present as null.
  EXPECT_EQ(so->find("previous_master_wrap"), std::string::npos);

  models::NativeAccount account;
  account.AccountID = 7;
  models::RecoveryTarget target;
  target.ProfileID = 1;
  // The caller passes no purpose, yet the body must say 2: the builder supplies it. Unset
  // revisions appear as 0 and unset byte fields as null.
  auto commit = AuthRecoveryCommitBody(Bytes{1}, Bytes{2}, account, target);
  ASSERT_TRUE(commit.ok());
  EXPECT_EQ(*commit,
            R"({"account_id":7,"auth_revision":0,"keys_revision":0,"operation_id":"AQ==","purpose":2,"signature":"Ag==","target":{"credential_id":null,"key_epoch":0,"ksf_salt":null,"password_wrap":null,"profile_id":1,"public_key":null,"record":null,"recovery_generation":0,"recovery_public_key":null,"recovery_wrap":null,"secrets_wrap":null}})");
  // Once the field has content the member appears; the single byte 8 encodes as "CA==".
  target.PreviousMasterWrap = Bytes{8};
  EXPECT_NE(AuthRecoveryCommitBody(Bytes{1}, Bytes{2}, account, target)->find(R"("previous_master_wrap":"CA==")"),
            std::string::npos);
}

TEST(AuthBodiesTest, InvalidTargetsBuildNothing) {
  models::ActionTarget extra = MsgTarget(1);
  // The purpose stays 1 and its own payload is intact, so the second payload is what makes this
  // target invalid.
  extra.Delete = MsgTarget(5).Delete;
  models::ActionTarget missing = MsgTarget(3);
  missing.Recovery = nullptr;
  models::ActionTarget two;
  // Purpose 2 is the number the recovery commit body writes, but here, as an action target without
  // a payload, it must be refused by both builders.
  two.Purpose = 2;
  for (const models::ActionTarget& t : {extra, missing, two, MsgTarget(7)}) {
    // Prepare and commit must agree on what is invalid, so each target goes through both.
    EXPECT_TRUE(errors::Is(AuthActionPrepareBody(t).error(), consts::ErrRequestInvalid));
    EXPECT_TRUE(errors::Is(AuthActionCommitBody(Bytes{1}, "g", t).error(), consts::ErrRequestInvalid));
  }
}

TEST(AuthDecodersTest, AttemptsAndSessions) {
  // The body ends with an unknown member, "extra", which must not cause a refusal. The profile,
  // key id, credential id and salt land in Metadata, and registration_response becomes Message.
  auto attempt = AuthRegisterStartResponse(MsgAnswer(
      R"({"attempt_id":"AQ==","auth_key_id":3,"credential_id":"Ag==","expires_at":99,"ksf_salt":"Aw==","profile_id":1,"registration_response":"BA==","extra":true})"));
  ASSERT_TRUE(attempt.ok());
  EXPECT_EQ(attempt->Metadata.ProfileID, 1);
  EXPECT_EQ(attempt->Metadata.AuthKeyID, 3);
  EXPECT_EQ(attempt->Metadata.CredentialID, Bytes{2});
  EXPECT_EQ(attempt->Metadata.KSFSalt, Bytes{3});
  EXPECT_EQ(attempt->AttemptID, Bytes{1});
  EXPECT_EQ(attempt->ExpiresAt, 99);
  EXPECT_EQ(attempt->Message, Bytes{4});
  // The odd spelling of "Attempt_ID" and "KE2" checks that member names match without regard to
  // case.
  auto login = AuthLoginStartResponse(MsgAnswer(R"({"Attempt_ID":"AQ==","KE2":"BQ==","expires_at":5})"));
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login->AttemptID, Bytes{1});
  EXPECT_EQ(login->Message, Bytes{5});
  // The body does carry expires_at 5, but the login decoder does not pass it on, so callers must
  // not rely on this field after a login start.
  EXPECT_EQ(login->ExpiresAt, 0);

  const std::string session = R"({"access":")" + kMsgToken + R"(","access_expires_at":10,"account_id":7,"auth_revision":2,"refresh":")" + kMsgToken + R"(","refresh_expires_at":20})";
  auto grant = AuthSessionResponse(MsgAnswer(session));
  ASSERT_TRUE(grant.ok()) << grant.error().Message();
  EXPECT_EQ(grant->AccountID, 7);
  EXPECT_EQ(grant->AuthRevision, 2);
  EXPECT_EQ(grant->AccessExpiresAt, 10);
  EXPECT_EQ(grant->RefreshExpiresAt, 20);
  EXPECT_EQ(grant->Access.Encode(), kMsgToken);

  // Five ways to spoil a token: "=" in place of the last character, padding added, all bytes zero,
  // spare bits set ("R" is 010001, so its last bit is not zero), and empty.
  for (const std::string& bad_access : {kMsgToken.substr(0, 42) + "=", kMsgToken + "=", std::string(43, 'A'),
                                        kMsgToken.substr(0, 42) + "R", std::string("")}) {
    SCOPED_TRACE(bad_access);
    std::string body = session;
    // Replaces the first occurrence only, which is the access token; the refresh token later in
    // the body stays valid, so the error is due to the access token.
    body.replace(body.find(kMsgToken), kMsgToken.size(), bad_access);
    // The same bad token gives a different error on each path: a mismatch when it comes from an
    // answer, an invalid session when it comes from a NativeSession.
    EXPECT_TRUE(errors::Is(AuthSessionResponse(MsgAnswer(body)).error(), consts::ErrKeyWrapsMismatch));
    NativeSession ns{bad_access, 0, 7, 0, kMsgToken, 0};
    EXPECT_TRUE(errors::Is(AuthSessionFromContract(ns).error(), consts::ErrSessionInvalid));
  }
}

TEST(AuthDecodersTest, EveryDecoderRefusesBadBodiesAndPassesErrorsOn) {
  const Error sent_err = errors::New("sent failed");
  // The decoders return results of different types; reducing each to its Error lets one table run
  // them all.
  struct Decoder {
    const char* name;
    std::function<Error(const SentAnswer&)> run;
  };
  const std::vector<Decoder> decoders = {
      {"register", [](const SentAnswer& s) { return AuthRegisterStartResponse(s).error(); }},
      {"login", [](const SentAnswer& s) { return AuthLoginStartResponse(s).error(); }},
      {"session", [](const SentAnswer& s) { return AuthSessionResponse(s).error(); }},
      {"keys", [](const SentAnswer& s) { return AuthKeysResponse(s).error(); }},
      {"recovery keys", [](const SentAnswer& s) { return AuthRecoveryKeysResponse(s).error(); }},
      {"receipt", [](const SentAnswer& s) { return AuthReceiptResponse(s).error(); }},
      {"binding", [](const SentAnswer& s) { return AuthActionPrepareResponse(s).error(); }},
      {"prepare", [](const SentAnswer& s) { return AuthCredentialsPrepareResponse(s).error(); }},
      {"challenge", [](const SentAnswer& s) { return AuthRecoveryChallengeResponse(s).error(); }},
      {"handles", [](const SentAnswer& s) { return AuthHandleAvailabilityResponse(s).error(); }},
      {"account", [](const SentAnswer& s) { return AuthAccountResponse(s).error(); }},
      {"reauth start", [](const SentAnswer& s) { return AuthReauthStartResponse(s).error(); }},
      {"reauth finish", [](const SentAnswer& s) { return AuthReauthFinishResponse(s).error(); }},
      {"recovery proof", [](const SentAnswer& s) { return AuthRecoveryProofResponse(s).error(); }},
  };
  for (const Decoder& d : decoders) {
    SCOPED_TRACE(d.name);
    // An exchange that failed has no answer to decode, so its error must come out unchanged and
    // not as a decoding error.
    EXPECT_EQ(d.run(SentAnswer(sent_err)), sent_err);
    // The first two bodies are not valid JSON, the next two are valid but not objects. The last is
    // an object with wrongly typed members for the different decoders, for example "available" as
    // a number.
    for (const char* body : {"", "{", "[]", "null", R"({"account_id":"7","attempt_id":5,"available":1,"binding":3,"expires_at":"soon","challenge":1})"}) {
      SCOPED_TRACE(body);
      EXPECT_TRUE(errors::Is(d.run(MsgAnswer(body)), consts::ErrKeyWrapsMismatch));
    }
  }
}

TEST(AuthDecodersTest, KeysReceiptsBindingsAndChallenges) {
  auto keys = AuthKeysResponse(MsgAnswer(
      R"({"account_id":7,"auth_revision":2,"key_epoch":3,"keys_revision":4,"password_wrap":"AQ==","previous_master_wrap":"Ag==","public_key":"Aw==","recovery_generation":5,"recovery_public_key":"BA==","recovery_wrap":"BQ==","secrets_wrap":"Bg==","handle":"ignored"})"));
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(keys->AccountID, 7);
  EXPECT_EQ(keys->AuthRevision, 2);
  EXPECT_EQ(keys->KeyEpoch, 3u);
  EXPECT_EQ(keys->KeysRevision, 4);
  EXPECT_EQ(keys->Password, Bytes{1});
  EXPECT_EQ(keys->PreviousMaster, Bytes{2});
  EXPECT_EQ(keys->PublicKey, Bytes{3});
  EXPECT_EQ(keys->RecoveryGeneration, 5);
  EXPECT_EQ(keys->RecoveryPublicKey, Bytes{4});
  EXPECT_EQ(keys->Recovery, Bytes{5});
  EXPECT_EQ(keys->Secrets, Bytes{6});
  // The body has a handle, but the keys decoder leaves the field empty.
  EXPECT_TRUE(keys->Handle.empty());
  auto recovery_keys = AuthRecoveryKeysResponse(MsgAnswer(R"({"account_id":7,"recovery_public_key":"BA=="})"));
  ASSERT_TRUE(recovery_keys.ok());
  // The recovery keys decoder drops the recovery public key even when the answer carries one;
  // AuthKeysResponse above keeps it.
  EXPECT_TRUE(recovery_keys->RecoveryPublicKey.empty());
  // 4294967296 is 2^32, one more than 32 unsigned bits can hold. It must be an error, since
  // cutting it to 32 bits would give epoch 0.
  EXPECT_TRUE(AuthKeysResponse(MsgAnswer(R"({"key_epoch":4294967296})")).error());

  auto receipt = AuthReceiptResponse(MsgAnswer(R"({"account_id":1,"auth_revision":2,"keys_revision":3,"recovery_generation":4})"));
  ASSERT_TRUE(receipt.ok());
  EXPECT_EQ(*receipt, (models::CredentialChangeResult{1, 2, 3, 4}));

  auto binding = AuthActionPrepareResponse(MsgAnswer(
      R"({"binding":{"version":1,"origin":"https://o","handle":"alice","account_id":7,"action_id":"AQ==","nonce":"Ag==","purpose":5,"session_family":"Aw==","authority_hash":"BA==","authority_expires_at":8,"auth_version":9,"auth_revision":10,"keys_revision":11,"recovery_generation":12,"key_epoch":13,"created_at":14,"expires_at":15,"request_key_hash":"BQ==","target_digest":"Bg==","profile_id":1,"credential_id":"Bw==","auth_key_id":3,"ksf_salt":"CA=="}})"));
  ASSERT_TRUE(binding.ok());
  EXPECT_EQ(binding->Version, 1);
  EXPECT_EQ(binding->Origin, "https://o");
  EXPECT_EQ(binding->Purpose.Value, 5);
  EXPECT_EQ(binding->KeyEpoch, 13u);
  EXPECT_EQ(binding->ExpiresAt, 15);
  EXPECT_EQ(binding->TargetDigest, Bytes{6});
  EXPECT_EQ(binding->ProfileID, 1);
  EXPECT_EQ(binding->AuthKeyID, 3);
  EXPECT_EQ(binding->KSFSalt, Bytes{8});
  // The answer has no such member; an optional byte field that is absent reads as empty and is no
  // error.
  EXPECT_TRUE(binding->CredentialOperationID.empty());

  // The three byte fields must be exactly 16, 32 and 32 bytes long. Their fill values differ, so
  // the replacements below each hit the intended field.
  const std::string challenge = R"({"account_id":7,"attempt_id":")" + MsgB64(Bytes(16, 1)) + R"(","auth_revision":2,"expires_at":3,"handle":"alice","keys_revision":4,"nonce":")" +
                                MsgB64(Bytes(32, 2)) + R"(","origin":"https://o","purpose":1,"recovery_generation":5,"target_digest":")" +
                                MsgB64(Bytes(32, 3)) + R"("})";
  auto c = AuthRecoveryChallengeResponse(MsgAnswer(challenge));
  ASSERT_TRUE(c.ok());
  // Reading the last element, here and for the nonce, shows that the arrays were filled to their
  // end.
  EXPECT_EQ(c->AttemptID[15], 1);
  EXPECT_EQ(c->Nonce[31], 2);
  EXPECT_EQ(c->TargetDigest[0], 3);
  EXPECT_EQ(c->Handle, "alice");
  EXPECT_EQ(c->RecoveryGeneration, 5);
  // One field at a time gets a wrong length, both too short (15, 31) and too long (33). The base64
  // itself stays valid, which is why ErrRequestInvalid is expected here and not the mismatch error
  // of malformed bodies.
  for (auto [from, to] : {std::pair{MsgB64(Bytes(16, 1)), MsgB64(Bytes(15, 1))},
                          std::pair{MsgB64(Bytes(32, 2)), MsgB64(Bytes(33, 2))},
                          std::pair{MsgB64(Bytes(32, 3)), MsgB64(Bytes(31, 3))}}) {
    std::string bad = challenge;
    bad.replace(bad.find(from), from.size(), to);
    EXPECT_TRUE(errors::Is(AuthRecoveryChallengeResponse(MsgAnswer(bad)).error(), consts::ErrRequestInvalid));
    // The same broken challenge nested in a prepare answer must fail with the same error, not be
    // hidden by the outer decoder.
    auto prep = AuthCredentialsPrepareResponse(MsgAnswer(R"({"challenge":)" + bad + "}"));
    EXPECT_TRUE(errors::Is(prep.error(), consts::ErrRequestInvalid));
  }
  auto prep = AuthCredentialsPrepareResponse(MsgAnswer(
      R"({"auth_key_id":3,"challenge":)" + challenge +
      R"(,"credential_id":"AQ==","ksf_salt":"Ag==","operation_id":"Aw==","profile_id":1,"registration_response":"BA=="})"));
  ASSERT_TRUE(prep.ok());
  EXPECT_EQ(prep->AuthKeyID, 3);
  EXPECT_EQ(prep->OperationID, Bytes{3});
  EXPECT_EQ(prep->Record, Bytes{4});
  // The nested challenge must decode to the same value as the standalone one above.
  EXPECT_EQ(prep->Challenge, *c);
}

TEST(AuthFailureTest, ProblemTypesDecideBeforeTheStatus) {
  struct Case {
    ClientResponse response;
    Error want;
  };
  // The status is 409 for the whole table, so only the slug can explain the different errors.
  const std::pair<const char*, Error> slugs[] = {
      {"auth-changed", consts::ErrCredentialChanged},
      {"handle-taken", consts::ErrHandleTaken},
      {"keys-changed", consts::ErrAccountKeysChanged},
      {"reauth-expired", consts::ErrReauthenticationExpired},
      {"account-changed", consts::ErrAccountChangedDuringKeyChange},
      {"account-missing", consts::ErrAccountMissing},
      {"reauth-required", consts::ErrReauthenticationRequired},
      {"account-deleting", consts::ErrAccountDeleting},
      {"operation-expired", consts::ErrOperationExpired},
      {"operation-conflict", consts::ErrOperationRequestChanged},
      {"credentials-invalid", consts::ErrOpaqueCredentialsInvalid},
  };
  for (const auto& [slug, want] : slugs) {
    SCOPED_TRACE(slug);
    EXPECT_EQ(AuthFailure(MsgProblem(409, slug)), want);
  }
  // By its status alone a 401 means that sign-in is required; the problem type must win over that.
  EXPECT_EQ(AuthFailure(MsgProblem(401, "reauth-required")), consts::ErrReauthenticationRequired);
  Error token = AuthFailure(MsgProblem(401, "token-invalid"));
  // Matched with errors::Is and not by equality, because this error adds the detail "token
  // invalid" to the message.
  EXPECT_TRUE(errors::Is(token, consts::ErrSignInRequired));
  EXPECT_EQ(token.Message(), "sign-in required: token invalid");
  ClientResponse plain401;
  plain401.Status = 401;
  EXPECT_EQ(AuthFailure(plain401), consts::ErrSignInRequired);
  ClientResponse other_base = MsgProblem(401, "x");
  // The slug is a known one under another base. The whole URI is compared, so it is not recognised
  // and the status decides.
  other_base.Body = R"({"type":"https://elsewhere.example/problems/reauth-required"})";
  EXPECT_EQ(AuthFailure(other_base), consts::ErrSignInRequired);
  // Slugs are compared with regard to case, so this one also falls back to the status.
  EXPECT_EQ(AuthFailure(MsgProblem(401, "Reauth-Required")), consts::ErrSignInRequired);
  // Only a plain whole number is read: a leading blank or a fraction gives 0. Values beyond 64
  // bits stop at the nearest limit, and a negative one is passed on as it is, so users of
  // RetryAfter must handle it.
  const std::pair<const char*, int64_t> retry[] = {{"120", 120},
                                                   {" 120", 0},
                                                   {"", 0},
                                                   {"-5", -5},
                                                   {"1.5", 0},
                                                   {"99999999999999999999", INT64_MAX},
                                                   {"-99999999999999999999", INT64_MIN}};
  for (const auto& [text, want] : retry) {
    SCOPED_TRACE(text);
    ClientResponse r;
    r.Status = 429;
    // The empty entry stands for an answer without the header, not for an empty header.
    if (*text) r.Header.Add("Retry-After", text);
    Error err = AuthFailure(r);
    auto* tmr = errors::As<consts::TooManyRequestsError>(err);
    ASSERT_NE(tmr, nullptr);
    EXPECT_EQ(tmr->RetryAfter, want);
    EXPECT_EQ(err.Message(), "too many requests");
  }
  ClientResponse bad_gateway;
  bad_gateway.Status = 502;
  // A status with no meaning of its own keeps its number in the message.
  EXPECT_EQ(AuthFailure(bad_gateway).Message(), "native auth: HTTP 502");
  // A 503 says the service is busy, with the pause it asked for.
  ClientResponse unavailable;
  unavailable.Status = 503;
  unavailable.Header.Add("Retry-After", "7");
  const Error busy_err = AuthFailure(unavailable);
  const auto* busy = errors::As<consts::ServiceBusyError>(busy_err);
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->RetryAfter, 7);
  // The busy error keeps the plain status error as its cause, so the HTTP status is not lost to
  // logs.
  EXPECT_EQ(busy->Cause.Message(), "native auth: HTTP 503");
}

TEST(AccountContractTest, ReadsTheAccountAnswer) {
  auto info = ParseAccountContract(
      R"({"account_id":7,"auth_revision":2,"handle":"alice","key_epoch":3,"keys_revision":4,"public_key":"AQ==","recovery_generation":5})");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->ID, 7);
  EXPECT_EQ(info->Handle, "alice");
  EXPECT_EQ(info->PublicKey, Bytes{1});
  // The pair is the key epoch followed by the keys revision.
  EXPECT_EQ(info->KeyVersion, (models::KeyVersion{3, 4}));
  auto zero = ParseAccountContract(R"({"account_id":0})");
  // The message names both fields; this body has a zero account id and no key epoch.
  EXPECT_EQ(zero.error().Message(), "account: invalid account_id or key_epoch");
  auto broken = ParseAccountContract("not json");
  ASSERT_FALSE(broken.ok());
  // This parser reports broken JSON with an error of its own. The mismatch error expected from
  // AuthAccountResponse in the table above must not be looked for here.
  EXPECT_FALSE(errors::Is(broken.error(), consts::ErrKeyWrapsMismatch));
}

}  // namespace
}  // namespace hollvane::adapters
