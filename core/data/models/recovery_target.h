// The complete new credential and key set that a password recovery or a start
// over commits. It has no JSON form: the account service client writes its
// binary transcript. It prints only as "models.RecoveryTarget(redacted)".
#pragma once

#include <cstdint>

#include "core/data/models/bytes.h"
#include "core/data/models/redacted.h"
#include "core/lib/error.h"

namespace hollvane::models {

struct RecoveryTarget {
  uint16_t ProfileID = 0;
  Bytes CredentialID;        // 32 bytes
  Bytes KSFSalt;             // 16 bytes
  Bytes Record;              // the OPAQUE registration record, 192 bytes
  Bytes PublicKey;           // 32 bytes
  uint32_t KeyEpoch = 0;
  Bytes PasswordWrap;
  Bytes PasswordWrapEnc;     // carried unchecked; every target built here leaves it empty
  Bytes RecoveryWrap;
  Bytes SecretsWrap;
  Bytes PreviousMasterWrap;  // may be empty
  Bytes RecoveryPublicKey;   // 32 bytes
  int64_t RecoveryGeneration = 0;

  // No error, or a RecoveryFormatError naming the first field that fails:
  // profile, exact lengths, epoch, generation, then the wraps' presence and
  // size (at most 4096 bytes). Kinds and epochs of the wraps are checked where
  // a key set is accepted.
  [[nodiscard]] Error Validate() const;

  friend bool operator==(const RecoveryTarget&, const RecoveryTarget&) = default;

  HV_REDACTED_TEXT(RecoveryTarget)
};

}  // namespace hollvane::models
