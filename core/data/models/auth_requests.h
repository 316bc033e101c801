// The inputs and results of the account flows (login, sign-in completion,
// publishing a signed-in account, the key snapshot read, the proof of a
// reauthenticated action, the preparation of a new credential), the handle of
// one account operation, the service's recovery challenge, and the small
// enumerations that steer them.
//
// Every record here holds a password, a token, a key or key wraps, so each
// prints only as "models.<Name>(redacted)" and has no JSON form.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/data/models/account.h"
#include "core/data/models/account_key_set.h"
#include "core/data/models/action_target.h"
#include "core/data/models/auth_session.h"
#include "core/data/models/bytes.h"
#include "core/data/models/library_access.h"
#include "core/data/models/redacted.h"
#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::models {

// How the snapshot read gets its session.
enum AccountAuthSnapshotMode : uint8_t {
  AccountAuthSnapshotStored = 0,  // the keyring's session, renewed once on sign-in required
  AccountAuthSnapshotFresh = 1,   // as Stored, and the session must last for an action
  AccountAuthSnapshotGiven = 2,   // the request's session as it is
};

// How the operation gate admits the next step of an operation that commits.
enum AccountAdmissionMode : uint8_t {
  AccountAdmissionCheck = 0,  // the operation is current and nothing it read changed
  AccountAdmissionFinal = 1,  // check, then end the operation: the admitted step is its last
};

// What a request does when the operation's context ended before the answer.
enum AccountAuthResponseMode : uint8_t {
  AccountAuthResponseCancelable = 0,  // the context's error replaces the answer
  AccountAuthResponseDurable = 1,     // the answer is still used
};

// A mode outside its list: ErrRequestInvalid, for the operations that take one.
[[nodiscard]] Error CheckMode(AccountAuthSnapshotMode mode);
[[nodiscard]] Error CheckMode(AccountAdmissionMode mode);
[[nodiscard]] Error CheckMode(AccountAuthResponseMode mode);

// The purpose of a credential change. 1 and 4 equal the action purposes of the
// same changes and are compared with them directly.
enum CredentialChangePurpose : uint8_t {
  CredentialChangePassword = 1,
  CredentialChangeRecovery = 2,  // proven by a recovery-key signature
  CredentialChangeStartOver = 4,
};

// The progress reported to a sign-in screen.
enum AccountSignInStage : uint8_t {
  AccountSignInAuthenticating = 0,
  AccountSignInReadingKeys = 1,
  AccountSignInCheckingKeys = 2,
};

// The screen text key of a stage ("sign_in_authenticating", ...); "" for a
// value outside the list.
std::string_view AccountSignInStageTextKey(AccountSignInStage stage);

// The handle of one account operation, handed out by the operation gate.
struct AccountOperation {
  ::hollvane::Context Context;  // ends when a newer operation starts or the gate closes
  int64_t Generation = 0;       // the account client generation at the start
  LibraryAccess Library;        // the library access record at the start
  HV_REDACTED_TEXT(AccountOperation)
};

struct AccountLoginRequest {
  std::string Handle;
  std::string Password;
  HV_REDACTED_TEXT(AccountLoginRequest)
};

struct AccountSignInCompleteRequest {
  AccountOperation Operation;
  std::string Handle;
  std::string Password;
  HV_REDACTED_TEXT(AccountSignInCompleteRequest)
};

struct AccountPublishRequest {
  AccountOperation Operation;
  AuthSession Session;
  AccountKeySet Keys;
  MasterKey Master;
  std::string Handle;
  HV_REDACTED_TEXT(AccountPublishRequest)
};

struct AccountAuthSnapshotRequest {
  AccountAuthSnapshotMode Mode = AccountAuthSnapshotStored;
  AuthSession Session;  // used only with AccountAuthSnapshotGiven
  HV_REDACTED_TEXT(AccountAuthSnapshotRequest)
};

struct AccountAuthSnapshot {
  AuthSession Session;    // the session that was used, after any renewal
  NativeAccount Account;  // as the service reported it
  HV_REDACTED_TEXT(AccountAuthSnapshot)
};

struct AccountActionProofRequest {
  AccountAuthSnapshot Snapshot;
  std::string Handle;
  std::string Password;    // the current password that proves the action
  std::string RequestKey;  // the idempotency key the commit will carry
  ActionTarget Target;
  HV_REDACTED_TEXT(AccountActionProofRequest)
};

struct AccountActionProof {
  Bytes ActionID;
  std::string Grant;  // presented by the action's commit
  // How long the binding lives from its creation, by the service's own
  // clock (never more than 300 s): a proof kept for a later commit is
  // measured against it, not against this computer's clock.
  std::chrono::seconds Lifetime{0};
  HV_REDACTED_TEXT(AccountActionProof)
};

struct AccountCredentialPrepareRequest {
  NativeAccount Account;  // whose ids and revisions the challenge must repeat
  CredentialChangePurpose Purpose = CredentialChangePassword;
  std::string Token;       // the access token for the request
  std::string RequestKey;  // the idempotency key of the preparation
  std::string Handle;
  std::string Password;  // the new password
  HV_REDACTED_TEXT(AccountCredentialPrepareRequest)
};

// The service's challenge that a recovery-key signature must answer.
struct RecoveryChallenge {
  uint8_t Purpose = 0;  // 1 password recovery, 2 with a credential preparation
  std::string Origin;
  std::string Handle;
  int64_t AccountID = 0;
  Bytes16 AttemptID{};
  Bytes32 Nonce{};
  int64_t ExpiresAt = 0;
  int64_t AuthRevision = 0;
  int64_t KeysRevision = 0;
  int64_t RecoveryGeneration = 0;
  Bytes32 TargetDigest{};
  friend bool operator==(const RecoveryChallenge&, const RecoveryChallenge&) = default;
  HV_REDACTED_TEXT(RecoveryChallenge)
};

// A prepared credential. Embeds its OPAQUE metadata and offers its Valid and
// Equal as its own, whatever the record and challenge hold.
struct AccountCredentialPreparation : OpaqueMetadata {
  Bytes OperationID;  // 16 bytes, the challenge's attempt id
  Bytes Record;       // the finished OPAQUE registration record
  RecoveryChallenge Challenge;

  const OpaqueMetadata& Metadata() const { return *this; }
  // A preparation has no JSON form of its own; the metadata's would drop the rest.
  Result<std::string> MarshalJSON() const = delete;
  Error UnmarshalJSON(std::string_view data) = delete;
  HV_REDACTED_TEXT(AccountCredentialPreparation)
};

}  // namespace hollvane::models
