// The recovery key's proof of itself to the account service: an Ed25519 key
// pair derived from the recovery key (seed = HKDF-SHA256(recovery key, no
// salt, "hollvane/auth/recovery/v1"), 32 bytes), the challenge payload it
// signs, and the key-set transcript whose digest a credential-change
// challenge carries. Transcripts are hashed or signed, never sent.
//
// Challenge payload, 134 + o + h bytes (o, h: origin and handle lengths):
//   "HLVNAUTH" | u16 version 1 | u8 purpose | u16 o | origin | u8 h | handle |
//   i64 account id | 16 attempt id | 32 nonce | i64 expires at |
//   i64 auth revision | i64 keys revision | i64 recovery generation | 32 target digest
//
// Key-set transcript, 348 + p + r + s + m bytes (the wraps' lengths):
//   "HLVNCMIT" | u16 version 1 | u16 profile id | 32 credential id | 16 KSF salt |
//   u32 192 | record | 32 public key | u32 key epoch | u32 p | password wrap |
//   u32 r | recovery wrap | u32 s | secrets wrap | u32 m | previous-master wrap |
//   32 recovery public key | i64 recovery generation
// (PasswordWrapEnc is not part of it.)
//
// Integers are big-endian, signed ones as two's complement. A challenge is
// signed only when its origin is the client's own configured origin.
//
// Thread safety: immutable; calls may run in parallel. Key material lives
// only for one call and is wiped.
#pragma once

#include <memory>
#include <span>

#include "core/data/adapters/primitives/ed25519.h"
#include "core/data/models/auth_requests.h"
#include "core/data/models/key.h"
#include "core/data/models/public_name.h"
#include "core/data/models/recovery_target.h"
#include "core/lib/result.h"

namespace hollvane::adapters::e2e {

class IRecoveryAdapter {
 public:
  virtual ~IRecoveryAdapter() = default;

  virtual primitives::Ed25519PublicKey PublicKey(const models::Key& recovery) const = 0;
  // Payload's errors, then consts::RecoveryFormatError "origin" when the
  // challenge's origin is not the configured one; only then the signature.
  virtual Result<primitives::Ed25519Signature> Sign(const models::Key& recovery,
                                                    const models::RecoveryChallenge& challenge) const = 0;
  // RecoveryFormatError "recovery_public_key" (not 32 bytes), "signature"
  // (not 64 bytes), Payload's errors, or consts::ErrRecoverySignatureInvalid.
  [[nodiscard]] virtual Error Verify(std::span<const uint8_t> public_key, const models::RecoveryChallenge& challenge,
                                     std::span<const uint8_t> signature) const = 0;
  // The challenge checked (RecoveryFormatError naming "purpose", "origin",
  // "handle", "account_id", "expires_at", "auth_revision", "keys_revision",
  // "recovery_generation" or, for purpose 1, "target_digest"), then its bytes.
  virtual Result<models::Bytes> Payload(const models::RecoveryChallenge& challenge) const = 0;
  // RecoveryTarget::Validate's error, or the key-set transcript.
  virtual Result<models::Bytes> TargetBytes(const models::RecoveryTarget& target) const = 0;
  virtual Result<models::Bytes32> TargetDigest(const models::RecoveryTarget& target) const = 0;
};

// The challenge payload and the key-set transcript, with the checks of
// Payload and TargetBytes.
Result<models::Bytes> ChallengePayload(const models::RecoveryChallenge& challenge);
Result<models::Bytes> KeySetTranscript(const models::RecoveryTarget& target);

// `origin` is the account service's origin as the client is configured;
// RecoveryFormatError "origin" when it is not one.
Result<std::shared_ptr<IRecoveryAdapter>> NewRecoveryAdapter(models::AuthOrigin origin);

}  // namespace hollvane::adapters::e2e
