// Reauthenticated actions: what the client will change (the action target),
// the service's binding of a prepared action, and the client's intent that
// the binding is checked against.
//
// Every record here except ActionIntent prints only as
// "models.<Name>(redacted)".
//
// JSON forms (members in this order):
//
//   ActionMasterKeyRotateTarget: confirm_handle (string), public_key,
//     password_wrap, recovery_wrap, secrets_wrap, previous_master_wrap
//     (bytes), expected_epoch (uint32)
//
//   ActionBinding: version (uint16), origin, handle (strings), account_id
//     (int64), action_id, nonce (bytes), purpose (uint8), session_family,
//     authority_hash (bytes), authority_expires_at, auth_version,
//     auth_revision, keys_revision, recovery_generation (int64), key_epoch
//     (uint32), created_at, expires_at (int64), request_key_hash,
//     target_digest (bytes), credential_operation_id (bytes, left out when
//     empty), then the OPAQUE metadata inline: profile_id, credential_id,
//     auth_key_id, ksf_salt.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/data/models/auth_session.h"
#include "core/data/models/bytes.h"
#include "core/data/models/recovery_target.h"
#include "core/data/models/redacted.h"
#include "core/lib/result.h"

namespace hollvane::models {

struct CredentialAccount;
struct CredentialOperation;
struct CredentialChangeAuthority;
struct CredentialCommitRequest;

// The purpose of a reauthenticated action. 0 marks a pending request that is
// no action; 2 is no purpose.
struct ActionPurpose {
  uint8_t Value = 0;
  constexpr ActionPurpose() = default;
  constexpr ActionPurpose(uint8_t value) : Value(value) {}  // NOLINT: a purpose is its number
  constexpr operator uint8_t() const { return Value; }      // NOLINT

  // 1, 3, 4, 5 or 6.
  bool Valid() const;
  // 1 or 4: the actions that register a new OPAQUE credential.
  bool NeedsCredential() const { return Value == 1 || Value == 4; }
};

inline constexpr ActionPurpose ActionNone{0};
inline constexpr ActionPurpose ActionPasswordChange{1};
inline constexpr ActionPurpose ActionRecoveryReplace{3};
inline constexpr ActionPurpose ActionStartOver{4};
inline constexpr ActionPurpose ActionDelete{5};
inline constexpr ActionPurpose ActionRotateKeys{6};

struct ActionPasswordTarget {
  Bytes16 OperationID{};     // the credential operation the preparation opened
  OpaqueMetadata Metadata;   // the new credential
  Bytes Record;              // the new OPAQUE registration record
  Bytes PasswordWrap;        // the master key under the new password
  HV_REDACTED_TEXT(ActionPasswordTarget)
};

struct ActionRecoveryTarget {
  Bytes RecoveryWrap;
  Bytes RecoveryPublicKey;
  int64_t RecoveryGeneration = 0;  // after the replacement
  HV_REDACTED_TEXT(ActionRecoveryTarget)
};

struct ActionStartOverTarget {
  Bytes16 OperationID{};
  uint16_t AuthKeyID = 0;
  RecoveryTarget KeySet;      // the complete new credential and key set
  std::string ConfirmHandle;  // what the user typed to confirm
  HV_REDACTED_TEXT(ActionStartOverTarget)
};

struct ActionDeleteTarget {
  std::string ConfirmHandle;
  HV_REDACTED_TEXT(ActionDeleteTarget)
};

struct ActionMasterKeyRotateTarget {
  std::string ConfirmHandle;
  Bytes PublicKey;
  Bytes PasswordWrap;
  Bytes RecoveryWrap;
  Bytes SecretsWrap;
  Bytes PreviousMasterWrap;
  uint32_t ExpectedEpoch = 0;  // the key epoch the rotation starts from

  Result<std::string> MarshalJSON() const;
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);
  HV_REDACTED_TEXT(ActionMasterKeyRotateTarget)
};

// The key set that committing a target installs, and the recovery generation
// after it.
struct ActionKeySet {
  RecoveryTarget Target;
  int64_t RecoveryGeneration = 0;
};

// What one action will change. Exactly one part is present: the one that
// belongs to Purpose. Parts are shared, not copied, when a target is copied,
// and never changed through a target.
struct ActionTarget {
  ActionPurpose Purpose;
  int64_t AccountID = 0;
  int64_t AuthRevision = 0;
  int64_t KeysRevision = 0;
  int64_t ExpectedRecoveryGeneration = 0;
  std::shared_ptr<const ActionPasswordTarget> Password;
  std::shared_ptr<const ActionRecoveryTarget> Recovery;
  std::shared_ptr<const ActionStartOverTarget> StartOver;
  std::shared_ptr<const ActionDeleteTarget> Delete;
  std::shared_ptr<const ActionMasterKeyRotateTarget> RotateKeys;

  // A valid purpose with its own part present and every other part absent.
  bool Valid() const;
  // No error, ErrRequestInvalid, or (start over only) the RecoveryFormatError
  // of the new key set.
  [[nodiscard]] Error Validate() const;

  // The following three expect a target that passed Validate; they are
  // defined with the credential change records (credential_change.h).

  // Fails with ErrRequestInvalid for purposes without a key set (5 and
  // others), for a missing part, for purpose 1 without an operation, and for
  // a rotation from the last representable epoch.
  Result<ActionKeySet> KeySet(const CredentialAccount& account, const CredentialOperation* operation) const;
  // A copy whose password part carries the operation's metadata, or whose
  // start-over part carries its AuthKeyID; other targets unchanged.
  ActionTarget WithOperation(const CredentialOperation& operation) const;
  // The commit request of a password or start-over target (a start-over
  // target's KeySet is shared, not copied); others carry only the authority.
  CredentialCommitRequest CommitRequest(const CredentialChangeAuthority& authority) const;

  HV_REDACTED_TEXT(ActionTarget)
};

// What the client meant to prepare. No text form.
struct ActionIntent {
  std::string Origin;  // the configured service origin
  std::string Handle;
  int64_t AccountID = 0;
  ActionPurpose Purpose;
  int64_t AuthRevision = 0;
  int64_t KeysRevision = 0;
  int64_t RecoveryGeneration = 0;
  uint32_t KeyEpoch = 0;
  Bytes RequestKeyHash;         // 32 bytes
  Bytes TargetDigest;           // 32 bytes
  Bytes AuthorityHash;          // 32 bytes
  Bytes CredentialOperationID;  // the part's operation id for purposes 1 and 4, else empty
  int64_t MaxExpiresAt = 0;     // the access token's expiry
};

// The service's binding of one prepared action. Embeds the OPAQUE metadata
// of the credential the password is proven against, and offers its Valid and
// Equal as its own.
struct ActionBinding : OpaqueMetadata {
  uint16_t Version = 0;
  std::string Origin;
  std::string Handle;
  int64_t AccountID = 0;
  Bytes ActionID;  // 16 bytes
  Bytes Nonce;     // 32 bytes
  ActionPurpose Purpose;
  Bytes SessionFamily;  // 16 bytes
  Bytes AuthorityHash;  // 32 bytes: SHA-256 of the raw access token
  int64_t AuthorityExpiresAt = 0;
  int64_t AuthVersion = 0;
  int64_t AuthRevision = 0;
  int64_t KeysRevision = 0;
  int64_t RecoveryGeneration = 0;
  uint32_t KeyEpoch = 0;
  int64_t CreatedAt = 0;
  int64_t ExpiresAt = 0;
  Bytes RequestKeyHash;         // 32 bytes
  Bytes TargetDigest;           // 32 bytes
  Bytes CredentialOperationID;  // 16 bytes for purposes 1 and 4, else empty

  const OpaqueMetadata& Metadata() const { return *this; }

  // No error or ErrRequestInvalid.
  [[nodiscard]] Error Validate() const;
  // No error, ErrOperationRequestChanged when the binding is not what the
  // intent asked for, or ErrReauthenticationExpired when it outlives the
  // intent's limit.
  [[nodiscard]] Error MatchesIntent(const ActionIntent& intent) const;

  Result<std::string> MarshalJSON() const;
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);

  HV_REDACTED_TEXT(ActionBinding)
};

}  // namespace hollvane::models
