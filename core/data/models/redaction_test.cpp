// Every record that holds a credential, a key or a token prints one fixed
// text in each of its text forms, whatever it holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <type_traits>
#include <string>

#include "core/data/models/account.h"
#include "core/data/models/account_pending.h"
#include "core/data/models/action_target.h"
#include "core/data/models/auth_requests.h"
#include "core/data/models/auth_session.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/models/credential_change.h"
#include "core/data/models/key.h"
#include "core/data/models/recovery_target.h"
#include "core/data/models/session_token.h"

namespace hollvane::models {
namespace {

// Put into text and byte fields alike. The tests compare whole strings, so even a fragment of it
// in the output would fail them.
constexpr const char* kSecret = "hunter2-secret-value";

// No implicit JSON conversion exists that a log call could pick up; records
// with a JSON form offer it only through their MarshalJSON.
static_assert(!std::is_constructible_v<nlohmann::json, AuthSession>);
// These are checked at compile time: a conversion added to one of the types stops this test from
// building.
static_assert(!std::is_constructible_v<nlohmann::json, AccountPending>);
static_assert(!std::is_constructible_v<nlohmann::json, ActionBinding>);
static_assert(!std::is_constructible_v<nlohmann::json, BackupManifest>);
static_assert(!std::is_constructible_v<nlohmann::json, SessionToken>);
static_assert(!std::is_constructible_v<nlohmann::json, MasterKey>);

// Holds one record to the fixed text in each of its forms. The name is passed in because the
// expected text contains the type's name, which the template cannot spell from T.
template <class T>
void ExpectRedacted(const T& record, const std::string& name) {
  // The helper serves many types, so the trace tells which record a failing line belongs to.
  SCOPED_TRACE(name);
  const std::string want = "models." + name + "(redacted)";
  EXPECT_EQ(record.String(), want);
  EXPECT_EQ(record.GoString(), want);
  std::ostringstream out;
  out << record;
  EXPECT_EQ(out.str(), want);
  // gtest's own printer goes through operator<< as well.
  EXPECT_EQ(::testing::PrintToString(record), want);
}

// Checks a default record and a filled one, since the text must not depend on the contents.
// Callers name T explicitly because a lambda does not take part in deducing it from a function
// pointer. The lambdas must capture nothing to convert; kSecret is a namespace constant and needs
// no capture.
template <class T>
void ExpectRedactedEmptyAndFilled(const std::string& name, void (*fill)(T&)) {
  ExpectRedacted(T{}, name);
  // Braces give each member a defined start, so a fill needs to set only the field it is about.
  T filled{};
  fill(filled);
  ExpectRedacted(filled, name);
}

// A session with both tokens set, shared by the tests of records that carry a session inside them.
AuthSession FilledSession() {
  AuthSession s;
  s.Access = kSecret;
  s.Refresh = kSecret;
  s.AccountID = 7;
  return s;
}

TEST(Redaction, KeysAndTokens) {
  // The array has no defined contents until the fill on the next line. The byte 0x41 is a
  // printable "A", so leaked key bytes would be readable in a failure message.
  std::array<uint8_t, 32> raw;
  raw.fill(0x41);
  ExpectRedacted(Key(), "Key");
  ExpectRedacted(Key(raw), "Key");
  // Key and SessionToken take their bytes through a constructor, so they are passed ready-made
  // instead of going through a fill function.
  ExpectRedacted(SessionToken(raw), "SessionToken");
  ExpectRedactedEmptyAndFilled<MasterKey>("MasterKey", [](MasterKey& m) { m.Epoch = 3; });
  ExpectRedactedEmptyAndFilled<AccountSecrets>("AccountSecrets", [](AccountSecrets&) {});
}

TEST(Redaction, SessionsTargetsAndRequests) {
  // The lambda assigns a whole session, while most of the others set a single field.
  ExpectRedactedEmptyAndFilled<AuthSession>("AuthSession", [](AuthSession& s) { s = FilledSession(); });
  ExpectRedactedEmptyAndFilled<RecoveryTarget>("RecoveryTarget",
                                               [](RecoveryTarget& t) { t.PasswordWrap = BytesOf(kSecret); });
  ExpectRedactedEmptyAndFilled<AccountOperation>("AccountOperation", [](AccountOperation& o) { o.Generation = 2; });
  ExpectRedactedEmptyAndFilled<AccountLoginRequest>("AccountLoginRequest",
                                                    [](AccountLoginRequest& r) { r.Password = kSecret; });
  ExpectRedactedEmptyAndFilled<AccountSignInCompleteRequest>(
      "AccountSignInCompleteRequest", [](AccountSignInCompleteRequest& r) { r.Password = kSecret; });
  ExpectRedactedEmptyAndFilled<AccountPublishRequest>("AccountPublishRequest",
                                                      [](AccountPublishRequest& r) { r.Session = FilledSession(); });
  // Here the tokens sit one level down, in a nested session. The outer record must answer with its
  // own name and not print the session it holds.
  ExpectRedactedEmptyAndFilled<AccountAuthSnapshotRequest>(
      "AccountAuthSnapshotRequest", [](AccountAuthSnapshotRequest& r) { r.Session = FilledSession(); });
  ExpectRedactedEmptyAndFilled<AccountAuthSnapshot>("AccountAuthSnapshot",
                                                    [](AccountAuthSnapshot& s) { s.Session = FilledSession(); });
  ExpectRedactedEmptyAndFilled<AccountActionProofRequest>(
      "AccountActionProofRequest", [](AccountActionProofRequest& r) { r.Password = kSecret; });
  ExpectRedactedEmptyAndFilled<AccountActionProof>("AccountActionProof",
                                                   [](AccountActionProof& p) { p.Grant = kSecret; });
  ExpectRedactedEmptyAndFilled<AccountCredentialPrepareRequest>(
      "AccountCredentialPrepareRequest", [](AccountCredentialPrepareRequest& r) { r.Token = kSecret; });
  ExpectRedactedEmptyAndFilled<AccountCredentialPreparation>(
      "AccountCredentialPreparation", [](AccountCredentialPreparation& p) { p.Record = BytesOf(kSecret); });
  ExpectRedactedEmptyAndFilled<RecoveryChallenge>("RecoveryChallenge", [](RecoveryChallenge& c) { c.Handle = "ann"; });
}

TEST(Redaction, ActionsAndCredentialChanges) {
  // The confirmed handle lies behind a shared pointer, so the outer text must stay fixed whether
  // or not there is a nested target to follow.
  ExpectRedactedEmptyAndFilled<ActionTarget>("ActionTarget", [](ActionTarget& t) {
    t.Delete = std::make_shared<ActionDeleteTarget>(ActionDeleteTarget{kSecret});
  });
  // The nested target types are also checked by themselves, since each can be printed without the
  // ActionTarget around it.
  ExpectRedactedEmptyAndFilled<ActionPasswordTarget>("ActionPasswordTarget",
                                                     [](ActionPasswordTarget& p) { p.Record = BytesOf(kSecret); });
  ExpectRedactedEmptyAndFilled<ActionRecoveryTarget>("ActionRecoveryTarget",
                                                     [](ActionRecoveryTarget& p) { p.RecoveryWrap = BytesOf(kSecret); });
  ExpectRedactedEmptyAndFilled<ActionStartOverTarget>("ActionStartOverTarget",
                                                      [](ActionStartOverTarget& p) { p.ConfirmHandle = kSecret; });
  ExpectRedactedEmptyAndFilled<ActionDeleteTarget>("ActionDeleteTarget",
                                                   [](ActionDeleteTarget& p) { p.ConfirmHandle = kSecret; });
  ExpectRedactedEmptyAndFilled<ActionMasterKeyRotateTarget>(
      "ActionMasterKeyRotateTarget", [](ActionMasterKeyRotateTarget& p) { p.SecretsWrap = BytesOf(kSecret); });
  ExpectRedactedEmptyAndFilled<ActionBinding>("ActionBinding", [](ActionBinding& b) { b.Handle = kSecret; });
  // Binary fields are filled through BytesOf, so the same marker text serves for them as for
  // strings.
  ExpectRedactedEmptyAndFilled<AuthCredential>("AuthCredential", [](AuthCredential& c) { c.Record = BytesOf(kSecret); });
  ExpectRedactedEmptyAndFilled<CredentialCommitRequest>(
      "CredentialCommitRequest", [](CredentialCommitRequest& r) { r.PasswordWrap = BytesOf(kSecret); });
  ExpectRedactedEmptyAndFilled<CredentialChangeAuthority>("CredentialChangeAuthority",
                                                          [](CredentialChangeAuthority& a) { a.AccountID = 7; });
  ExpectRedactedEmptyAndFilled<RecoveryReplaceRequest>(
      "RecoveryReplaceRequest", [](RecoveryReplaceRequest& r) { r.IdempotencyKey = kSecret; });
  // The record bytes belong to the embedded credential. AuthCredential is checked on its own
  // above; this covers the account that wraps it.
  ExpectRedactedEmptyAndFilled<CredentialAccount>("CredentialAccount",
                                                  [](CredentialAccount& a) { a.Credential.Record = BytesOf(kSecret); });
}

TEST(Redaction, PendingRequestsAndBackupKeys) {
  ExpectRedactedEmptyAndFilled<AccountPending>("AccountPending", [](AccountPending& p) { p.Token = kSecret; });
  // The token is inside the pending request that this one carries, so both the inner and the outer
  // type need their fixed text.
  ExpectRedactedEmptyAndFilled<AccountPendingStageRequest>(
      "AccountPendingStageRequest", [](AccountPendingStageRequest& r) { r.Pending.Token = kSecret; });
  ExpectRedactedEmptyAndFilled<AccountPendingContinueRequest>(
      "AccountPendingContinueRequest", [](AccountPendingContinueRequest& r) { r.Password = kSecret; });
  ExpectRedactedEmptyAndFilled<AccountPendingCommitRequest>(
      "AccountPendingCommitRequest", [](AccountPendingCommitRequest& r) { r.Receipt.AccountID = 7; });
  // The data key has a type of its own, SecretBytes, which is built here from a string view of the
  // marker.
  ExpectRedactedEmptyAndFilled<BackupObjectRecord>("BackupObjectRecord",
                                                   [](BackupObjectRecord& o) { o.DEK = SecretBytes(std::string_view(kSecret)); });
  ExpectRedactedEmptyAndFilled<BackupManifest>("BackupManifest", [](BackupManifest& m) {
    BackupObjectRecord o;
    o.DEK = SecretBytes(std::string_view(kSecret));
    // The key now sits in an element of a list, so the manifest must not print its objects one by
    // one.
    m.Objects.push_back(o);
  });
}

}  // namespace
}  // namespace hollvane::models
