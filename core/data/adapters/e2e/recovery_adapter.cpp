/*
 * Turns a recovery key into an Ed25519 signer for account challenges and builds the exact bytes
 * that are signed or hashed. Signing and verifying both go through ChallengePayload, which checks
 * the challenge before it encodes it, so both sides work on identical bytes or fail with the same
 * field name. The key-set transcript follows the same pattern, validation first and encoding
 * after, and its SHA-256 is the target digest. The configured origin is the adapter's only state.
 */
#include "core/data/adapters/e2e/recovery_adapter.h"

#include "core/data/adapters/e2e/transcript.h"
#include "core/data/adapters/primitives/hkdf.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::adapters::e2e {

using models::Bytes;
using models::RecoveryChallenge;

namespace {

// Part of the key derivation: another label gives another key pair from the same recovery key, and
// signatures would no longer verify under public keys handed out before.
constexpr std::string_view kSeedInfo = "hollvane/auth/recovery/v1";

Error Invalid(std::string field) { return errors::Make(consts::RecoveryFormatError{std::move(field)}); }

// The signing key's seed; wiped when the returned Key goes.
models::Key Seed(const models::Key& recovery) {
  return primitives::HkdfSha256Key(recovery.bytes(), {}, models::TextBytes(kSeedInfo));
}

// The first failing check names the error, so the order is visible to callers: with AccountID and
// ExpiresAt both 0 the answer is "account_id". ExpiresAt only has to be positive; no clock is
// read.
Error CheckChallenge(const RecoveryChallenge& c) {
  if (c.Purpose != 1 && c.Purpose != 2) return Invalid("purpose");
  if (!models::AuthOrigin{c.Origin}.Parses()) return Invalid("origin");
  if (!models::NewPublicName(c.Handle).IsCanonical()) return Invalid("handle");
  if (c.AccountID < 1) return Invalid("account_id");
  if (c.ExpiresAt < 1) return Invalid("expires_at");
  if (c.AuthRevision < 1) return Invalid("auth_revision");
  if (c.KeysRevision < 1) return Invalid("keys_revision");
  if (c.RecoveryGeneration < 1) return Invalid("recovery_generation");
  // Purpose 1 has no target, yet its 32 zero bytes still go into the payload, which keeps the
  // layout the same for both purposes.
  if (c.Purpose == 1 && !models::AllZero(c.TargetDigest)) return Invalid("target_digest");
  return Error();
}

class RecoveryAdapter final : public IRecoveryAdapter {
 public:
  explicit RecoveryAdapter(models::AuthOrigin origin) : origin_(std::move(origin)) {}

  primitives::Ed25519PublicKey PublicKey(const models::Key& recovery) const override {
    // The temporary Key lives until the end of the full expression, so its bytes stay valid for
    // the whole call.
    return primitives::Ed25519Public(Seed(recovery).bytes());
  }

  Result<primitives::Ed25519Signature> Sign(const models::Key& recovery,
                                            const RecoveryChallenge& challenge) const override {
    // Runs before the origin comparison, so a malformed challenge is reported by its own first bad
    // field.
    HV_ASSIGN_OR_RETURN(const Bytes payload, Payload(challenge));
    // A challenge for another service must never get a signature that the
    // other service could replay to this one's account.
    if (challenge.Origin != origin_.Value) return Invalid("origin");
    return primitives::Ed25519Sign(Seed(recovery).bytes(), payload);
  }

  Error Verify(std::span<const uint8_t> public_key, const RecoveryChallenge& challenge,
               std::span<const uint8_t> signature) const override {
    // Both sizes must be checked before first<32>() and first<64>(), which are undefined on
    // shorter spans. The challenge's origin counts here only as signed bytes; it is not compared
    // with origin_.
    if (public_key.size() != 32) return Invalid("recovery_public_key");
    if (signature.size() != 64) return Invalid("signature");
    HV_ASSIGN_OR_RETURN(const Bytes payload, Payload(challenge));
    if (!primitives::Ed25519Verify(public_key.first<32>(), payload, signature.first<64>())) {
      return consts::ErrRecoverySignatureInvalid;
    }
    return Error();
  }

  Result<Bytes> Payload(const RecoveryChallenge& c) const override { return ChallengePayload(c); }

  Result<Bytes> TargetBytes(const models::RecoveryTarget& t) const override { return KeySetTranscript(t); }

  Result<models::Bytes32> TargetDigest(const models::RecoveryTarget& target) const override {
    HV_ASSIGN_OR_RETURN(const Bytes transcript, KeySetTranscript(target));
    return primitives::Sha256(transcript);
  }

 private:
  const models::AuthOrigin origin_;
};

}  // namespace

Result<Bytes> ChallengePayload(const RecoveryChallenge& c) {
  HV_RETURN_IF_ERROR(CheckChallenge(c));
  // Field order and widths are the signed format, so a change breaks existing signatures. With a
  // 24-byte origin and a 7-byte handle the payload has 134 + 24 + 7 = 165 bytes.
  return Transcript("HLVNAUTH")
      .U16(1)
      .U8(c.Purpose)
      .Text16(c.Origin)
      .Text8(c.Handle)
      .I64(c.AccountID)
      .Raw(c.AttemptID)
      .Raw(c.Nonce)
      .I64(c.ExpiresAt)
      .I64(c.AuthRevision)
      .I64(c.KeysRevision)
      .I64(c.RecoveryGeneration)
      .Raw(c.TargetDigest)
      .Take();
}

Result<Bytes> KeySetTranscript(const models::RecoveryTarget& t) {
  HV_RETURN_IF_ERROR(t.Validate());
  // Bytes32 here writes a u32 length and then the bytes; it is not the models::Bytes32 type. An
  // empty wrap still leaves four zero bytes, so the fields after it cannot be mistaken for it.
  return Transcript("HLVNCMIT")
      .U16(1)
      .U16(t.ProfileID)
      .Raw(t.CredentialID)
      .Raw(t.KSFSalt)
      .Bytes32(t.Record)
      .Raw(t.PublicKey)
      .U32(t.KeyEpoch)
      .Bytes32(t.PasswordWrap)
      .Bytes32(t.RecoveryWrap)
      .Bytes32(t.SecretsWrap)
      .Bytes32(t.PreviousMasterWrap)
      .Raw(t.RecoveryPublicKey)
      .I64(t.RecoveryGeneration)
      .Take();
}

// The origin is checked once, here; the constructor takes it as it comes.
Result<std::shared_ptr<IRecoveryAdapter>> NewRecoveryAdapter(models::AuthOrigin origin) {
  if (!origin.Parses()) return Invalid("origin");
  return std::shared_ptr<IRecoveryAdapter>(std::make_shared<RecoveryAdapter>(std::move(origin)));
}

}  // namespace hollvane::adapters::e2e
