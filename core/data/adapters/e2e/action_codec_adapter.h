// Exact byte strings and digests of reauthenticated actions, which client
// and account service must compute identically (a one-byte difference fails
// the binding check or the reauthentication). Integers are big-endian,
// signed ones as two's complement, strings UTF-8 after a length.
//
// Binding transcript, 299 + o + h + c bytes (c = 16 for purposes 1 and 4):
//   "HLVNACTX" | u16 version | u16 o | origin | u16 h | handle | i64 account id |
//   16 action id | 32 nonce | u8 purpose | 16 session family | 32 authority hash |
//   i64 authority expires at | i64 auth version | i64 auth revision |
//   i64 keys revision | i64 recovery generation | u32 key epoch | i64 created at |
//   i64 expires at | 32 request key hash | 32 target digest | u32 c |
//   credential operation id | u16 profile id | u16 auth key id |
//   32 credential id | 16 KSF salt
// Context: "hollvane/auth/reauth/v1" 0x00 SHA-256(binding transcript), 56 bytes.
//
// Target transcript: "HLVNACTT" | u16 1 | u8 purpose | i64 account id |
//   i64 auth revision | i64 keys revision | i64 expected recovery generation |
//   the purpose's payload (no length prefix):
//   1 password change  16 operation id | u16 profile id | u16 auth key id |
//                      32 credential id | 16 KSF salt | u32 192 | record | u32 88 | password wrap
//   3 recovery key     u32 66 | recovery wrap | 32 recovery public key | i64 recovery generation
//   4 start over       16 operation id | u16 auth key id | u32 L | key-set transcript
//                      ("HLVNCMIT", recovery_adapter.h) | u16 n | confirm handle
//   5 deletion         u16 n | confirm handle
//   6 key rotation     u32 32 | public key | u32 88 | password wrap | u32 66 | recovery wrap |
//                      u32 98 | secrets wrap | u32 66 | previous-master wrap |
//                      u32 expected epoch | u16 n | confirm handle
//
// Every failure is consts::ErrRequestInvalid unless noted, and a digest
// comes back only without an error.
//
// Thread safety: no state; every operation may run on any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "core/data/models/action_target.h"
#include "core/data/models/bytes.h"
#include "core/data/models/session_token.h"
#include "core/lib/result.h"

namespace hollvane::adapters::e2e {

inline constexpr size_t kReauthContextSize = 56;
using ReauthContext = std::array<uint8_t, kReauthContextSize>;

class IActionCodecAdapter {
 public:
  virtual ~IActionCodecAdapter() = default;

  // ActionBinding::Validate, then the binding transcript.
  virtual Result<models::Bytes> BindingBytes(const models::ActionBinding& binding) const = 0;
  // The OPAQUE context of the reauthentication.
  virtual Result<ReauthContext> Context(const models::ActionBinding& binding) const = 0;
  // ActionTarget::Validate's error (a start-over key set may fail with its
  // RecoveryFormatError), then the target transcript.
  virtual Result<models::Bytes> TargetBytes(const models::ActionTarget& target) const = 0;
  virtual Result<models::Bytes32> TargetDigest(const models::ActionTarget& target) const = 0;
  // SHA-256(u16 key length || key).
  virtual Result<models::Bytes32> RequestKeyHash(std::string_view idempotency_key) const = 0;
  // SHA-256("hollvane/auth/action-prepare/v1" || i64 account id ||
  // SHA-256(token) || u16 key length || key).
  virtual Result<models::Bytes32> PrepareScope(int64_t account_id, const models::SessionToken& token,
                                               std::string_view idempotency_key) const = 0;
  // SHA-256("hollvane/auth/action-finish/v1" || action id (16) || attempt id
  // (16) || KE3 (64)); the buffer holding KE3 is wiped.
  virtual Result<models::Bytes32> FinishFingerprint(std::span<const uint8_t> action_id,
                                                    std::span<const uint8_t> attempt_id,
                                                    std::span<const uint8_t> ke3) const = 0;
  // SHA-256("hollvane/auth/action-commit/v1" || u16+method || u16+path ||
  // u16+key || action id || SHA-256(token) || u32+target transcript), with
  // the method and path of the target's commit request.
  virtual Result<models::Bytes32> CommitFingerprint(const models::ActionTarget& target,
                                                    std::span<const uint8_t> action_id,
                                                    const models::SessionToken& token,
                                                    std::string_view idempotency_key) const = 0;
};

class ActionCodecAdapter final : public IActionCodecAdapter {
 public:
  Result<models::Bytes> BindingBytes(const models::ActionBinding& binding) const override;
  Result<ReauthContext> Context(const models::ActionBinding& binding) const override;
  Result<models::Bytes> TargetBytes(const models::ActionTarget& target) const override;
  Result<models::Bytes32> TargetDigest(const models::ActionTarget& target) const override;
  Result<models::Bytes32> RequestKeyHash(std::string_view idempotency_key) const override;
  Result<models::Bytes32> PrepareScope(int64_t account_id, const models::SessionToken& token,
                                       std::string_view idempotency_key) const override;
  Result<models::Bytes32> FinishFingerprint(std::span<const uint8_t> action_id, std::span<const uint8_t> attempt_id,
                                            std::span<const uint8_t> ke3) const override;
  Result<models::Bytes32> CommitFingerprint(const models::ActionTarget& target, std::span<const uint8_t> action_id,
                                            const models::SessionToken& token,
                                            std::string_view idempotency_key) const override;
};

}  // namespace hollvane::adapters::e2e
