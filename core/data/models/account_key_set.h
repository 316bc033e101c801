// The account's key set and the key set with the service's counters.
//
// Byte fields are byte strings: absent and empty are the same value. Key
// cells are those of key.h. None of these records holds a secret in the clear
// (the wraps are sealed), and none has a text form.
//
// JSON form of AccountKeySet (the `key_set` column of the library access and
// the "Keys" member of a pending request), members in this order:
//
//   member                 type     notes
//   account_id             int64
//   public_key             bytes    standard base64; null when empty
//   key_epoch              uint32
//   keys_revision          int64
//   password_wrap          bytes    key cell of kind 1
//   recovery_wrap          bytes    key cell of kind 2
//   secrets_wrap           bytes    key cell of kind 3
//   previous_master_wrap   bytes    key cell of kind 4 or 5; left out when empty
//
// RecoveryKeySet adds auth_revision and recovery_generation (int64) after the
// key set's members; NativeAccount adds handle and recovery_public_key (both
// left out when empty).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/data/models/bytes.h"
#include "core/lib/result.h"

namespace hollvane::models {

struct ActionTarget;
struct AccountCredentialPreparation;
struct ActionPurpose;
struct RecoveryTarget;

struct AccountKeySet {
  int64_t AccountID = 0;  // above 0 for an account; 0 in a key set of no account
  Bytes PublicKey;        // 32-byte X25519 public key
  uint32_t KeyEpoch = 0;  // 1 at registration, one more after each rotation
  int64_t KeysRevision = 0;
  Bytes Password;        // kind 1, 88 bytes
  Bytes Recovery;        // kind 2, 66 bytes
  Bytes Secrets;         // kind 3, 98 bytes
  Bytes PreviousMaster;  // kind 4 or 5, 66 bytes; empty before the first rotation

  // All eight fields equal, byte fields by content.
  bool Equal(const AccountKeySet& other) const;

  Result<std::string> MarshalJSON() const;
  // Refuses members the key set does not name. Changes nothing on failure.
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);
};

// The key set with the service's credential revision and recovery-key
// counter. Like the key set it embeds, Equal compares only the key set part.
struct RecoveryKeySet : AccountKeySet {
  int64_t AuthRevision = 0;
  int64_t RecoveryGeneration = 0;

  const AccountKeySet& KeySet() const { return *this; }
  AccountKeySet& KeySet() { return *this; }

  Result<std::string> MarshalJSON() const;
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);
};

// The account as this client knows it after reading its keys. Equal compares
// only the embedded key set.
struct NativeAccount : RecoveryKeySet {
  std::string Handle;       // left out of JSON when empty
  Bytes RecoveryPublicKey;  // 32-byte Ed25519 key; left out of JSON when empty

  // A target with the purpose, this account's ids and revisions and, as
  // ExpectedRecoveryGeneration, its RecoveryGeneration; no part. Callers
  // include action_target.h.
  models::ActionTarget ActionTarget(ActionPurpose purpose) const;
  // The prepared credential joined with this account's current key set;
  // PasswordWrapEnc stays empty. Callers include recovery_target.h.
  models::RecoveryTarget CredentialTarget(const AccountCredentialPreparation& preparation) const;

  Result<std::string> MarshalJSON() const;
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);
};

}  // namespace hollvane::models
