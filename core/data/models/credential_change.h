// Credential changes as both ends share them: the authority of the session a
// change runs under, the prepared operation, the commit request, the
// account's credential state, and the checks between them. No input or
// output.
//
// Records holding a credential or a token (AuthCredential,
// CredentialCommitRequest, CredentialChangeAuthority, RecoveryReplaceRequest,
// CredentialAccount) print only as "models.<Name>(redacted)".
//
// `now` is always Unix seconds. Errors are the shared sentinels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/data/models/account_key_set.h"
#include "core/data/models/action_target.h"
#include "core/data/models/auth_requests.h"
#include "core/data/models/auth_session.h"
#include "core/data/models/bytes.h"
#include "core/data/models/recovery_target.h"
#include "core/data/models/redacted.h"
#include "core/data/models/session_token.h"
#include "core/lib/result.h"

namespace hollvane::models {

// The session under whose authority a change runs.
// An idempotency key of an account request: 1 to 128 bytes, each from 0x21
// to 0x7E (printable ASCII without space).
bool RequestKeyValid(std::string_view key);

struct CredentialChangeAuthority {
  CredentialChangePurpose Purpose = CredentialChangePassword;
  SessionToken Token;  // the 32 raw bytes of the access token
  int64_t AccountID = 0;
  int64_t AuthRevision = 0;
  int64_t KeysRevision = 0;

  // SHA-256 of the standard JSON encoding of
  //   {"Domain":"hollvane/auth/credential-operation/v1","AccountID":<id>,
  //    "Purpose":<n>,"TokenHash":[32 numbers],"Key":<key>}
  // `key` must be 1 to 128 bytes from 0x21 to 0x7E, else ErrRequestInvalid.
  Result<Bytes32> RequestHash(std::string_view key) const;

  HV_REDACTED_TEXT(CredentialChangeAuthority)
};

// An account's OPAQUE credential.
struct AuthCredential {
  int64_t AccountID = 0;
  int64_t AuthRevision = 0;
  int64_t AuthVersion = 0;
  OpaqueMetadata Metadata;
  Bytes Record;  // the registration record
  HV_REDACTED_TEXT(AuthCredential)
};

// What the service answers when it opens a credential operation.
struct CredentialPreparation {
  Bytes16 OperationID{};
  OpaqueMetadata Metadata;  // the new credential
  Bytes RegistrationResponse;
  RecoveryChallenge Challenge;
};

// One prepared credential change.
struct CredentialOperation {
  CredentialPreparation Preparation;
  CredentialChangePurpose Purpose = CredentialChangePassword;
  Bytes32 AuthorityHash{};  // SHA-256 of the preparing session's token
  Bytes32 RequestHash{};    // CredentialChangeAuthority::RequestHash of the preparation
  Bytes32 PrepareDigest{};
  int64_t AuthVersion = 0;
  int64_t ExpiresAt = 0;
  Bytes32 CommitDigest{};
  std::optional<int64_t> CompletedAt;
  CredentialChangeResult Result;

  // The authority is the one that prepared the operation (else
  // ErrOperationRequestChanged) and the operation has not expired (else
  // ErrOperationExpired).
  [[nodiscard]] Error Matches(const CredentialChangeAuthority& authority, int64_t now) const;
  // Not expired (else ErrReauthenticationExpired), then not completed and
  // bound to the same authority, version, purpose and revisions (else
  // ErrOperationRequestChanged).
  [[nodiscard]] Error MatchesAction(const ActionBinding& binding, const Bytes32& authority_hash,
                                    int64_t now) const;
  // Not completed and prepared against the account as it stands now.
  [[nodiscard]] Error MatchesCurrent(const CredentialAccount& account, std::string_view origin) const;
  // Completes the operation: answerable for one more day with the result of
  // the change.
  void Finish(int64_t now, int64_t recovery_generation, const Bytes32& commit_digest);
};

// The commit of a credential change.
struct CredentialCommitRequest {
  CredentialChangeAuthority Authority;
  Bytes16 OperationID{};
  std::string ConfirmHandle;
  Bytes Record;
  Bytes PasswordWrap;
  std::shared_ptr<const models::RecoveryTarget> RecoveryTarget;  // shared with its source
  Bytes Signature;  // the recovery-key signature of a password recovery

  bool Valid() const;
  HV_REDACTED_TEXT(CredentialCommitRequest)
};

// A recovery-key replacement.
struct RecoveryReplaceRequest {
  CredentialChangeAuthority Authority;
  std::string IdempotencyKey;
  Bytes RecoveryWrap;
  Bytes RecoveryPublicKey;
  int64_t RecoveryGeneration = 0;
  HV_REDACTED_TEXT(RecoveryReplaceRequest)
};

// An account's credential state.
struct CredentialAccount {
  AuthCredential Credential;
  RecoveryKeySet Keys;
  std::string Handle;
  Bytes RecoveryPublicKey;
  std::optional<int64_t> DeletedAt;
  Bytes PasswordWrapEnc;

  [[nodiscard]] Error Matches(const CredentialChangeAuthority& authority) const;
  // The account's current state as a target with the given credential metadata.
  models::RecoveryTarget Target(const OpaqueMetadata& metadata) const;
  // A password change or recovery: same keys, new credential and password wrap.
  [[nodiscard]] Error CheckTarget(const OpaqueMetadata& metadata, const models::RecoveryTarget& target) const;
  // A start over: a confirmed handle and entirely new keys one epoch up.
  [[nodiscard]] Error CheckStartOverTarget(const OpaqueMetadata& metadata, const models::RecoveryTarget& target,
                                           std::string_view confirm) const;
  [[nodiscard]] Error CheckRecoveryReplacement(const RecoveryReplaceRequest& request) const;
  [[nodiscard]] Error CheckActionTarget(const ActionTarget& target) const;

  HV_REDACTED_TEXT(CredentialAccount)
};

}  // namespace hollvane::models
