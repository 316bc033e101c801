/*
 * Decides whether a credential change may go ahead and works out the state it would install.
 * CredentialAccount compares an authority or a proposed target with the account as it stands,
 * while CredentialOperation compares a prepared change with the session, the account and the
 * clock. ActionTarget turns its parts into the resulting key set or a commit request. Revisions,
 * epochs and generations move up by exactly one, so values at the top of their range are refused
 * before anything is added. The checks change nothing; of the methods here only Finish alters its
 * object.
 */
#include "core/data/models/credential_change.h"

#include <openssl/sha.h>

#include <limits>

#include "core/data/consts/errors.h"
#include "core/data/models/key.h"
#include "core/data/models/public_name.h"
#include "core/data/models/record_json.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::models {
namespace {

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
constexpr uint32_t kMaxEpoch = std::numeric_limits<uint32_t>::max();

// Adds without undefined behaviour; callers have refused values that cannot
// be raised, so this never wraps in practice.
int64_t PlusOne(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) + 1); }

}  // namespace

// Bytes of 0x80 and above fail whether char is signed or not: as negative values they fall below
// 0x21, as positive ones they exceed 0x7E.
bool RequestKeyValid(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  for (char c : key) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

// --- Authority and commit ------------------------------------------------------

Result<Bytes32> CredentialChangeAuthority::RequestHash(std::string_view key) const {
  if (!RequestKeyValid(key)) return consts::ErrRequestInvalid;
  record_json::OrderedJson doc = record_json::OrderedJson::object();
  // The names, their order and the domain text all go into the hash, so altering any of them gives
  // an unchanged request a different hash. The token enters only as its own hash, and the two
  // revisions are not covered.
  doc["Domain"] = "hollvane/auth/credential-operation/v1";
  doc["AccountID"] = AccountID;
  doc["Purpose"] = static_cast<uint8_t>(Purpose);
  doc["TokenHash"] = record_json::ByteArrayValue(Token.Hash());
  doc["Key"] = std::string(key);
  Result<std::string> encoded = record_json::Encode(doc);
  if (!encoded.ok()) return encoded.error();
  Bytes32 sum{};
  SHA256(reinterpret_cast<const unsigned char*>(encoded->data()), encoded->size(), sum.data());
  // The encoded text holds the token hash and the request key, so it is wiped as soon as the
  // digest is taken.
  WipeBuffer(*encoded);
  return sum;
}

bool CredentialCommitRequest::Valid() const {
  if (AllZero(OperationID) || AllZero(Authority.Token.bytes())) return false;
  // Each purpose requires its own fields and forbids those of the others: a password change with a
  // Signature fails, and so does a recovery with a Record. This is a check of shape only; whether
  // the contents fit the account is left to CheckTarget and CheckStartOverTarget.
  switch (Authority.Purpose) {
    case CredentialChangePassword:
      return RecoveryTarget == nullptr && Signature.empty() && Record.size() == 192 && PasswordWrap.size() == 88;
    case CredentialChangeRecovery:
      return RecoveryTarget != nullptr && Record.empty() && PasswordWrap.empty() && Signature.size() == 64;
    case CredentialChangeStartOver:
      return RecoveryTarget != nullptr && Record.empty() && PasswordWrap.empty() && Signature.empty() &&
             !ConfirmHandle.empty();
  }
  // Reached when Purpose holds a value outside the three cases.
  return false;
}

// --- CredentialAccount -----------------------------------------------------------

Error CredentialAccount::Matches(const CredentialChangeAuthority& authority) const {
  if (authority.AccountID <= 0 || authority.AuthRevision <= 0 || authority.KeysRevision <= 0) {
    return consts::ErrRequestInvalid;
  }
  // The account is compared first, then the credential, then the keys, so the error names the
  // first thing that differs. Once the revisions are known to be equal, testing the authority's
  // values for the maximum below covers the account's as well; AuthVersion has no counterpart in
  // the authority and is read from the account.
  if (Credential.AccountID != authority.AccountID) return consts::ErrAccountChangedDuringKeyChange;
  if (Credential.AuthRevision != authority.AuthRevision) return consts::ErrCredentialChanged;
  if (Keys.KeysRevision != authority.KeysRevision) return consts::ErrAccountKeysChanged;
  // The commit raises these by one.
  if (authority.AuthRevision == kMaxInt64 || authority.KeysRevision == kMaxInt64 ||
      Credential.AuthVersion == kMaxInt64) {
    return consts::ErrRequestInvalid;
  }
  return Error();
}

// Only the profile, credential identifier and salt come from `metadata`; Record is still the
// account's current one. A caller preparing a new credential must replace Record and PasswordWrap
// afterwards, as KeySet does for a password change.
RecoveryTarget CredentialAccount::Target(const OpaqueMetadata& metadata) const {
  models::RecoveryTarget target;
  target.ProfileID = metadata.ProfileID;
  target.CredentialID = metadata.CredentialID;
  target.KSFSalt = metadata.KSFSalt;
  target.Record = Credential.Record;
  target.PublicKey = Keys.PublicKey;
  target.KeyEpoch = Keys.KeyEpoch;
  target.PasswordWrap = Keys.Password;
  target.RecoveryWrap = Keys.Recovery;
  target.SecretsWrap = Keys.Secrets;
  target.PreviousMasterWrap = Keys.PreviousMaster;
  target.RecoveryPublicKey = RecoveryPublicKey;
  target.RecoveryGeneration = Keys.RecoveryGeneration;
  return target;
}

namespace {

bool SameCredential(const OpaqueMetadata& metadata, const RecoveryTarget& target) {
  return target.ProfileID == metadata.ProfileID && target.CredentialID == metadata.CredentialID &&
         target.KSFSalt == metadata.KSFSalt;
}

// A 32-byte key that is new: different from the current one when that is a key.
bool NewKey(const Bytes& proposed, const Bytes& current) {
  return proposed.size() == 32 && (current.size() != 32 || proposed != current);
}

}  // namespace

Error CredentialAccount::CheckTarget(const OpaqueMetadata& metadata, const models::RecoveryTarget& target) const {
  // Everything except Record and PasswordWrap must equal the current state, so a password change
  // cannot slip in other keys. The new wrap is then checked against the current epoch, which this
  // kind of change does not raise.
  const bool same_keys = SameCredential(metadata, target) && target.KeyEpoch == Keys.KeyEpoch &&
                         target.PublicKey == Keys.PublicKey && target.RecoveryWrap == Keys.Recovery &&
                         target.SecretsWrap == Keys.Secrets && target.PreviousMasterWrap == Keys.PreviousMaster &&
                         target.RecoveryPublicKey == RecoveryPublicKey &&
                         target.RecoveryGeneration == Keys.RecoveryGeneration;
  if (!same_keys) return consts::ErrRequestInvalid;
  return KeyCellPassword.CheckWrap(target.PasswordWrap, Keys.KeyEpoch);
}

Error CredentialAccount::CheckStartOverTarget(const OpaqueMetadata& metadata, const models::RecoveryTarget& target,
                                              std::string_view confirm) const {
  // The maximum tests stand before the additions they protect, and && stops there, so neither sum
  // can overflow. An account at epoch 4 and generation 7 accepts only a target at epoch 5 and
  // generation 8. PreviousMasterWrap must be empty because a start over carries no earlier master
  // key along.
  const bool ok = NewPublicName(Handle).ConfirmedBy(confirm) && Keys.KeyEpoch != kMaxEpoch &&
                  target.KeyEpoch == Keys.KeyEpoch + 1 && Keys.RecoveryGeneration != kMaxInt64 &&
                  target.RecoveryGeneration == Keys.RecoveryGeneration + 1 && SameCredential(metadata, target) &&
                  NewKey(target.PublicKey, Keys.PublicKey) && NewKey(target.RecoveryPublicKey, RecoveryPublicKey) &&
                  target.PreviousMasterWrap.empty();
  if (!ok) return consts::ErrRequestInvalid;
  // All three wraps are checked against the target's epoch, the raised one, not the account's.
  HV_RETURN_IF_ERROR(KeyCellPassword.CheckWrap(target.PasswordWrap, target.KeyEpoch));
  HV_RETURN_IF_ERROR(KeyCellRecovery.CheckWrap(target.RecoveryWrap, target.KeyEpoch));
  return KeyCellSecrets.CheckWrap(target.SecretsWrap, target.KeyEpoch);
}

Error CredentialAccount::CheckRecoveryReplacement(const RecoveryReplaceRequest& request) const {
  // At generation 7 only 8 is accepted, so a replacement that has already been applied fails when
  // sent again. The epoch stays as it is, hence the wrap check against Keys.KeyEpoch.
  const bool ok = Keys.RecoveryGeneration != kMaxInt64 && request.RecoveryGeneration == Keys.RecoveryGeneration + 1 &&
                  request.RecoveryPublicKey.size() == 32 && request.RecoveryPublicKey != RecoveryPublicKey &&
                  request.RecoveryWrap != Keys.Recovery;
  if (!ok) return consts::ErrRequestInvalid;
  return KeyCellRecovery.CheckWrap(request.RecoveryWrap, Keys.KeyEpoch);
}

Error CredentialAccount::CheckActionTarget(const ActionTarget& target) const {
  if (target.Recovery) {
    // CheckRecoveryReplacement reads just these three fields, so Authority and IdempotencyKey can
    // stay at their defaults.
    RecoveryReplaceRequest request;
    request.RecoveryWrap = target.Recovery->RecoveryWrap;
    request.RecoveryPublicKey = target.Recovery->RecoveryPublicKey;
    request.RecoveryGeneration = target.Recovery->RecoveryGeneration;
    return CheckRecoveryReplacement(request);
  }
  if (target.Delete) return target.Delete->ConfirmHandle == Handle ? Error() : consts::ErrRequestInvalid;
  if (target.RotateKeys) {
    if (target.RotateKeys->ConfirmHandle != Handle) return consts::ErrRequestInvalid;
    // A different epoch means the request was built on another key set than the current one, so it
    // is reported as changed and not as malformed.
    if (target.RotateKeys->ExpectedEpoch != Keys.KeyEpoch) return consts::ErrOperationRequestChanged;
    return Error();
  }
  // A target with only a Password or StartOver part also ends here; those changes have their own
  // checks, which need the credential metadata as well.
  return consts::ErrRequestInvalid;
}

// --- CredentialOperation ---------------------------------------------------------

Error CredentialOperation::Matches(const CredentialChangeAuthority& authority, int64_t now) const {
  // The binding is tested before the clock, so a foreign authority gets ErrOperationRequestChanged
  // even on an expired operation. Completion is not tested: a finished operation still matches
  // until the ExpiresAt that Finish sets. With ExpiresAt 1000, 999 passes and 1000 is expired.
  const RecoveryChallenge& c = Preparation.Challenge;
  if (AuthorityHash != authority.Token.Hash() || Purpose != authority.Purpose ||
      c.AccountID != authority.AccountID || c.AuthRevision != authority.AuthRevision ||
      c.KeysRevision != authority.KeysRevision) {
    return consts::ErrOperationRequestChanged;
  }
  return now < ExpiresAt ? Error() : consts::ErrOperationExpired;
}

Error CredentialOperation::MatchesAction(const ActionBinding& binding, const Bytes32& authority_hash,
                                         int64_t now) const {
  // Expiry comes first here, the reverse of Matches, so an operation that is both expired and
  // changed reports ErrReauthenticationExpired.
  if (now >= ExpiresAt) return consts::ErrReauthenticationExpired;
  const RecoveryChallenge& c = Preparation.Challenge;
  if (CompletedAt.has_value() || AuthorityHash != authority_hash || AuthVersion != binding.AuthVersion ||
      static_cast<uint8_t>(Purpose) != binding.Purpose.Value || c.AuthRevision != binding.AuthRevision ||
      c.KeysRevision != binding.KeysRevision) {
    return consts::ErrOperationRequestChanged;
  }
  return Error();
}

Error CredentialOperation::MatchesCurrent(const CredentialAccount& account, std::string_view origin) const {
  // Compares what Matches leaves out: the origin, handle, credential version and recovery
  // generation recorded at preparation. It looks at neither the clock nor the revisions, so it
  // does not replace Matches.
  const RecoveryChallenge& c = Preparation.Challenge;
  if (CompletedAt.has_value() || AuthVersion != account.Credential.AuthVersion || c.Origin != origin ||
      c.Handle != account.Handle || c.RecoveryGeneration != account.Keys.RecoveryGeneration) {
    return consts::ErrOperationRequestChanged;
  }
  return Error();
}

// The revisions in the result are those of the challenge plus one: 5 and 9 become 6 and 10. The
// recovery generation is the caller's, since a change may have raised it after the challenge was
// made.
void CredentialOperation::Finish(int64_t now, int64_t recovery_generation, const Bytes32& commit_digest) {
  constexpr int64_t kAnswerableFor = 86400;
  CompletedAt = now;
  CommitDigest = commit_digest;
  // Comparing with the maximum less a day avoids overflow in the sum. A `now` of 1700000000 gives
  // 1700086400.
  ExpiresAt = now > kMaxInt64 - kAnswerableFor ? kMaxInt64 : now + kAnswerableFor;
  const RecoveryChallenge& c = Preparation.Challenge;
  Result = {c.AccountID, PlusOne(c.AuthRevision), PlusOne(c.KeysRevision), recovery_generation};
}

// --- ActionTarget: the key set a commit installs ----------------------------------

Result<ActionKeySet> ActionTarget::KeySet(const CredentialAccount& account,
                                          const CredentialOperation* operation) const {
  // Starts from the account's current state, and each case overwrites only what its change
  // replaces; the rest carries over. The purpose value selects the case, and the matching part
  // must be present.
  ActionKeySet out{account.Target(account.Credential.Metadata), account.Keys.RecoveryGeneration};
  switch (Purpose.Value) {
    case 1:
      if (!Password || operation == nullptr) return consts::ErrRequestInvalid;
      // The base is rebuilt with the operation's metadata, because the new Record belongs to the
      // credential prepared there.
      out.Target = account.Target(operation->Preparation.Metadata);
      out.Target.Record = Password->Record;
      out.Target.PasswordWrap = Password->PasswordWrap;
      return out;
    case 3:
      if (!Recovery) return consts::ErrRequestInvalid;
      out.Target.RecoveryWrap = Recovery->RecoveryWrap;
      out.Target.RecoveryPublicKey = Recovery->RecoveryPublicKey;
      out.Target.RecoveryGeneration = Recovery->RecoveryGeneration;
      // The generation is held both in the target and beside it, and the two must move together.
      out.RecoveryGeneration = Recovery->RecoveryGeneration;
      return out;
    case 4:
      if (!StartOver) return consts::ErrRequestInvalid;
      // The whole target is replaced, so nothing of the current account remains in it.
      out.Target = StartOver->KeySet;
      out.RecoveryGeneration = StartOver->KeySet.RecoveryGeneration;
      return out;
    case 6:
      // An epoch that cannot be raised would wrap to 0, which no key set holds.
      if (!RotateKeys || RotateKeys->ExpectedEpoch == kMaxEpoch) return consts::ErrRequestInvalid;
      // Credential, recovery public key and recovery generation stay. The epoch is raised from
      // ExpectedEpoch, not from the account's own, so CheckActionTarget must have found the two
      // equal first.
      out.Target.PublicKey = RotateKeys->PublicKey;
      out.Target.PasswordWrap = RotateKeys->PasswordWrap;
      out.Target.RecoveryWrap = RotateKeys->RecoveryWrap;
      out.Target.SecretsWrap = RotateKeys->SecretsWrap;
      out.Target.PreviousMasterWrap = RotateKeys->PreviousMasterWrap;
      out.Target.KeyEpoch = RotateKeys->ExpectedEpoch + 1;
      return out;
    default:
      return consts::ErrRequestInvalid;
  }
}

ActionTarget ActionTarget::WithOperation(const CredentialOperation& operation) const {
  // Copying the target copies only pointers to its parts. The part to be changed is therefore
  // cloned first, or every other holder of it would see the new metadata.
  ActionTarget copy = *this;
  if (Password) {
    auto part = std::make_shared<ActionPasswordTarget>(*Password);
    part->Metadata = operation.Preparation.Metadata;
    copy.Password = std::move(part);
  } else if (StartOver) {
    auto part = std::make_shared<ActionStartOverTarget>(*StartOver);
    part->AuthKeyID = operation.Preparation.Metadata.AuthKeyID;
    copy.StartOver = std::move(part);
  }
  return copy;
}

// Fills in what the present part supplies and never sets Signature. With neither part the
// operation identifier stays zero, which CredentialCommitRequest::Valid refuses.
CredentialCommitRequest ActionTarget::CommitRequest(const CredentialChangeAuthority& authority) const {
  CredentialCommitRequest request;
  request.Authority = authority;
  if (Password) {
    request.OperationID = Password->OperationID;
    request.Record = Password->Record;
    request.PasswordWrap = Password->PasswordWrap;
  } else if (StartOver) {
    // The RecoveryTarget pointer set below points into the StartOver part and shares its
    // ownership, so the key set lives as long as the request does.
    request.OperationID = StartOver->OperationID;
    request.ConfirmHandle = StartOver->ConfirmHandle;
    // Shares the part's key set rather than copying it.
    request.RecoveryTarget = std::shared_ptr<const RecoveryTarget>(StartOver, &StartOver->KeySet);
  }
  return request;
}

}  // namespace hollvane::models
