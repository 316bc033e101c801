/*
 * Turns action bindings and targets into exact byte transcripts and SHA-256 digests. Inputs are
 * checked before anything is hashed, then fields are appended to a Transcript in a fixed order:
 * Raw adds bytes alone, while Text16 and Bytes32 put a u16 or u32 length in front. BindingBytes
 * feeds Context; TargetBytes feeds TargetDigest and CommitFingerprint, which therefore share its
 * validation and its errors. A change to a field's order, width or prefix changes the digests.
 */
#include "core/data/adapters/e2e/action_codec_adapter.h"

#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/e2e/transcript.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/models/credential_change.h"

namespace hollvane::adapters::e2e {

using models::ActionBinding;
using models::ActionTarget;
using models::Bytes;
using models::Bytes32;

namespace {

// Distinct labels keep the input of one step from equalling that of another step. They are part of
// the output or hashed bytes, so editing one changes the protocol.
constexpr std::string_view kReauthLabel = "hollvane/auth/reauth/v1";
constexpr std::string_view kPrepareLabel = "hollvane/auth/action-prepare/v1";
constexpr std::string_view kFinishLabel = "hollvane/auth/action-finish/v1";
constexpr std::string_view kCommitLabel = "hollvane/auth/action-commit/v1";

struct CommitRoute {
  std::string_view Method;
  std::string_view Path;
};

// The commit request of each action purpose; empty for no purpose.
CommitRoute RouteOf(models::ActionPurpose purpose) {
  switch (purpose.Value) {
    case 1: return {"POST", "/auth/v2/credentials/commit"};
    case 3: return {"PUT", "/auth/v2/account/recovery"};
    case 4: return {"POST", "/auth/v2/account/start-over"};
    case 5: return {"DELETE", "/auth/v2/account"};
    case 6: return {"POST", "/auth/v2/credentials/rotate-keys"};
    default: return {};
  }
}

// The switch dereferences the purpose's part without a null check, so t must have passed Validate,
// as TargetBytes ensures. A new purpose needs a case here and in RouteOf.
Result<Bytes> ActionPayload(const ActionTarget& t) {
  Transcript out;
  switch (t.Purpose.Value) {
    case 1: {
      const models::ActionPasswordTarget& p = *t.Password;
      // Fixed-size fields go in bare, the record and the wrap with a u32 length: 16 + 2 + 2 + 32 +
      // 16 + (4 + 192) + (4 + 88) = 356 bytes.
      out.Raw(p.OperationID)
          .U16(p.Metadata.ProfileID)
          .U16(p.Metadata.AuthKeyID)
          .Raw(p.Metadata.CredentialID)
          .Raw(p.Metadata.KSFSalt)
          .Bytes32(p.Record)
          .Bytes32(p.PasswordWrap);
      break;
    }
    case 3: {
      const models::ActionRecoveryTarget& p = *t.Recovery;
      out.Bytes32(p.RecoveryWrap).Raw(p.RecoveryPublicKey).I64(p.RecoveryGeneration);
      break;
    }
    case 4: {
      const models::ActionStartOverTarget& p = *t.StartOver;
      // A malformed key set returns its own error from here instead of ErrRequestInvalid.
      HV_ASSIGN_OR_RETURN(const Bytes key_set, KeySetTranscript(p.KeySet));
      out.Raw(p.OperationID).U16(p.AuthKeyID).Bytes32(key_set).Text16(p.ConfirmHandle);
      break;
    }
    case 5:
      out.Text16(t.Delete->ConfirmHandle);
      break;
    case 6: {
      const models::ActionMasterKeyRotateTarget& p = *t.RotateKeys;
      // Unlike the recovery public key of purpose 3, this public key carries a length prefix.
      out.Bytes32(p.PublicKey)
          .Bytes32(p.PasswordWrap)
          .Bytes32(p.RecoveryWrap)
          .Bytes32(p.SecretsWrap)
          .Bytes32(p.PreviousMasterWrap)
          .U32(p.ExpectedEpoch)
          .Text16(p.ConfirmHandle);
      break;
    }
    default:
      return consts::ErrRequestInvalid;
  }
  return out.Take();
}

bool TokenPresent(const models::SessionToken& token) { return !models::AllZero(token.bytes()); }

}  // namespace

Result<Bytes> ActionCodecAdapter::BindingBytes(const ActionBinding& b) const {
  HV_RETURN_IF_ERROR(b.Validate());
  // CredentialOperationID has a length prefix because it is empty for some purposes; an empty one
  // still writes four zero bytes, so the fields after it stay unambiguous.
  return Transcript("HLVNACTX")
      .U16(b.Version)
      .Text16(b.Origin)
      .Text16(b.Handle)
      .I64(b.AccountID)
      .Raw(b.ActionID)
      .Raw(b.Nonce)
      .U8(b.Purpose)
      .Raw(b.SessionFamily)
      .Raw(b.AuthorityHash)
      .I64(b.AuthorityExpiresAt)
      .I64(b.AuthVersion)
      .I64(b.AuthRevision)
      .I64(b.KeysRevision)
      .I64(b.RecoveryGeneration)
      .U32(b.KeyEpoch)
      .I64(b.CreatedAt)
      .I64(b.ExpiresAt)
      .Raw(b.RequestKeyHash)
      .Raw(b.TargetDigest)
      .Bytes32(b.CredentialOperationID)
      .U16(b.ProfileID)
      .U16(b.AuthKeyID)
      .Raw(b.CredentialID)
      .Raw(b.KSFSalt)
      .Take();
}

Result<ReauthContext> ActionCodecAdapter::Context(const ActionBinding& binding) const {
  HV_ASSIGN_OR_RETURN(const Bytes transcript, BindingBytes(binding));
  const Bytes32 digest = primitives::Sha256(transcript);
  ReauthContext out{};
  std::copy(kReauthLabel.begin(), kReauthLabel.end(), out.begin());
  // The zero byte ends the label: 23 label bytes + 1 + 32 digest bytes fill the 56-byte array
  // exactly, so a label of another length needs another kReauthContextSize.
  out[kReauthLabel.size()] = 0;
  std::copy(digest.begin(), digest.end(), out.begin() + kReauthLabel.size() + 1);
  return out;
}

Result<Bytes> ActionCodecAdapter::TargetBytes(const ActionTarget& t) const {
  HV_RETURN_IF_ERROR(t.Validate());
  HV_ASSIGN_OR_RETURN(const Bytes payload, ActionPayload(t));
  // The header is 8 + 2 + 1 + 4 * 8 = 43 bytes. The payload needs no length because it comes last
  // and the purpose tells its layout.
  return Transcript("HLVNACTT")
      .U16(1)
      .U8(t.Purpose)
      .I64(t.AccountID)
      .I64(t.AuthRevision)
      .I64(t.KeysRevision)
      .I64(t.ExpectedRecoveryGeneration)
      .Raw(payload)
      .Take();
}

Result<Bytes32> ActionCodecAdapter::TargetDigest(const ActionTarget& target) const {
  HV_ASSIGN_OR_RETURN(const Bytes transcript, TargetBytes(target));
  return primitives::Sha256(transcript);
}

Result<Bytes32> ActionCodecAdapter::RequestKeyHash(std::string_view key) const {
  if (!models::RequestKeyValid(key)) return consts::ErrRequestInvalid;
  // The temporary Transcript lives until the end of the full expression, so its bytes stay valid
  // while Sha256 reads them.
  return primitives::Sha256(Transcript().Text16(key).bytes());
}

Result<Bytes32> ActionCodecAdapter::PrepareScope(int64_t account_id, const models::SessionToken& token,
                                                 std::string_view key) const {
  if (account_id < 1 || !TokenPresent(token) || !models::RequestKeyValid(key)) return consts::ErrRequestInvalid;
  return primitives::Sha256(Transcript(kPrepareLabel).I64(account_id).Raw(token.Hash()).Text16(key).bytes());
}

Result<Bytes32> ActionCodecAdapter::FinishFingerprint(std::span<const uint8_t> action_id,
                                                      std::span<const uint8_t> attempt_id,
                                                      std::span<const uint8_t> ke3) const {
  // Raw writes no lengths, so these exact sizes fix where one field ends and the next begins.
  if (action_id.size() != 16 || attempt_id.size() != 16 || ke3.size() != 64) return consts::ErrRequestInvalid;
  Transcript input(kFinishLabel);
  input.Raw(action_id).Raw(attempt_id).Raw(ke3);
  const Bytes32 digest = primitives::Sha256(input.bytes());
  // The digest must be taken before the wipe clears its input.
  input.Wipe();
  return digest;
}

Result<Bytes32> ActionCodecAdapter::CommitFingerprint(const ActionTarget& target, std::span<const uint8_t> action_id,
                                                      const models::SessionToken& token,
                                                      std::string_view key) const {
  if (action_id.size() != 16 || !TokenPresent(token) || !models::RequestKeyValid(key)) {
    return consts::ErrRequestInvalid;
  }
  HV_ASSIGN_OR_RETURN(const Bytes transcript, TargetBytes(target));
  // ActionPayload and RouteOf handle the same purposes, and TargetBytes has refused the others by
  // now, so the route is not empty.
  const CommitRoute route = RouteOf(target.Purpose);
  return primitives::Sha256(Transcript(kCommitLabel)
                                .Text16(route.Method)
                                .Text16(route.Path)
                                .Text16(key)
                                .Raw(action_id)
                                .Raw(token.Hash())
                                .Bytes32(transcript)
                                .bytes());
}

}  // namespace hollvane::adapters::e2e
