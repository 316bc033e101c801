// Answer records of the account service's authentication protocol (version
// 2) that callers read as they are. Member names are the wire names; reading
// ignores unknown members, leaves missing or null ones zero, matches a name
// exactly or else without regard to case, and refuses a value of the wrong
// JSON type. Byte strings are standard base64 on the wire.
//
//   record                       members
//   HandleAvailabilityResponse   available bool
//   AccountResponse              account_id int64, auth_revision int64, handle string,
//                                key_epoch uint32, keys_revision int64, public_key bytes,
//                                recovery_generation int64
//   ReauthStartResponse          action_id bytes, attempt_id bytes, expires_at int64, ke2 bytes
//   ReauthFinishResponse         action_grant string, action_id bytes, expires_at int64
//   RecoveryProofResponse        expires_at int64, recovery_grant string
//
// The grants print only redacted. Plain values.
#pragma once

#include <cstdint>
#include <string>

#include "core/data/models/bytes.h"
#include "core/data/models/redacted.h"

namespace hollvane::contracts {

struct HandleAvailabilityResponse {
  bool Available = false;
};

struct AccountResponse {
  int64_t AccountID = 0;
  int64_t AuthRevision = 0;
  std::string Handle;
  uint32_t KeyEpoch = 0;
  int64_t KeysRevision = 0;
  models::Bytes PublicKey;
  int64_t RecoveryGeneration = 0;
};

struct ReauthStartResponse {
  models::Bytes ActionID;
  models::Bytes AttemptID;
  int64_t ExpiresAt = 0;
  models::Bytes KE2;
};

struct ReauthFinishResponse {
  std::string ActionGrant;
  models::Bytes ActionID;
  int64_t ExpiresAt = 0;
  HV_REDACTED_TEXT(ReauthFinishResponse)
};

struct RecoveryProofResponse {
  int64_t ExpiresAt = 0;
  std::string RecoveryGrant;
  HV_REDACTED_TEXT(RecoveryProofResponse)
};

}  // namespace hollvane::contracts
