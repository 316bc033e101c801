/*
 * Decides whether the records of a reauthenticated action are well formed and writes and reads two
 * of them as JSON. A target is checked in two steps: its shape first, meaning which part is
 * present, then the contents of that part, because the content checks dereference it without a
 * null test. A binding is checked on its own by Validate and against the client's request by
 * MatchesIntent; neither calls the other, though both use the same lifetime rule. The JSON field
 * readers apply no length or range rules of their own beyond the integer types, so a record that
 * was read still needs Validate.
 */
#include "core/data/models/action_target.h"

#include "core/data/consts/errors.h"
#include "core/data/models/account_json.h"
#include "core/data/models/account_key_set.h"
#include "core/data/models/public_name.h"

namespace hollvane::models {

using record_json::BytesValue;
using record_json::OrderedJson;
using record_json::Reader;

// The values are listed one by one because the set has a gap: a range test from 1 to 6 would let 2
// through.
bool ActionPurpose::Valid() const {
  switch (Value) {
    case 1: case 3: case 4: case 5: case 6: return true;
    default: return false;
  }
}

namespace {

// The name is tested, not normalised: "Ann.Lee" is refused rather than turned into "ann.lee".
bool Canonical(const std::string& handle) { return NewPublicName(handle).IsCanonical(); }

// Validity of the part that belongs to the purpose; the part is present.
bool PartValid(const ActionTarget& t) {
  // Purpose 4 has no case and would end in the default as refused. Validate handles it before
  // calling here, since its key set reports an error of its own that a bool cannot carry.
  switch (t.Purpose.Value) {
    case 1: {
      const ActionPasswordTarget& p = *t.Password;
      // An all-zero operation ID is the field's default and counts as not set.
      return !AllZero(p.OperationID) && p.Metadata.Valid() && p.Record.size() == 192 &&
             p.PasswordWrap.size() == 88;
    }
    case 3: {
      const ActionRecoveryTarget& p = *t.Recovery;
      return p.RecoveryWrap.size() == 66 && p.RecoveryPublicKey.size() == 32 && p.RecoveryGeneration > 0;
    }
    case 5:
      return Canonical(t.Delete->ConfirmHandle);
    case 6: {
      const ActionMasterKeyRotateTarget& p = *t.RotateKeys;
      // A rotation must bring a 66-byte PreviousMasterWrap, while a start over must leave that
      // field empty.
      return Canonical(p.ConfirmHandle) && p.PublicKey.size() == 32 && p.PasswordWrap.size() == 88 &&
             p.RecoveryWrap.size() == 66 && p.SecretsWrap.size() == 98 && p.PreviousMasterWrap.size() == 66 &&
             p.ExpectedEpoch != 0;
    }
    default:
      return false;
  }
}

// A lifetime of at most 300 seconds that ends no later than `limit`.
bool WithinLifetime(int64_t created_at, int64_t expires_at, int64_t limit) {
  // With created_at 1000, an expires_at of 1300 passes and 1301 fails; equal times fail too. The
  // subtraction is done in 128 bits because MatchesIntent passes times it has not range-checked,
  // and the distance between two int64 values can overflow int64.
  return created_at < expires_at && static_cast<__int128>(expires_at) - created_at <= 300 && expires_at <= limit;
}

}  // namespace

bool ActionTarget::Valid() const {
  // Without this return, purpose 0 or 2 would make every entry of want false, and a target with no
  // parts would pass.
  if (!Purpose.Valid()) return false;
  // Both arrays list the purposes in the same order, so index i means the same part in each. A new
  // purpose needs an entry in both and a higher loop bound.
  const bool want[] = {Purpose == 1, Purpose == 3, Purpose == 4, Purpose == 5, Purpose == 6};
  const bool have[] = {Password != nullptr, Recovery != nullptr, StartOver != nullptr, Delete != nullptr,
                       RotateKeys != nullptr};
  for (size_t i = 0; i < 5; ++i) {
    // Catches a missing part and a surplus one alike: a deletion that also carries Password has
    // want[0] false and have[0] true, and fails at i = 0.
    if (want[i] != have[i]) return false;
  }
  return true;
}

Error ActionTarget::Validate() const {
  // Valid must have passed before anything below runs, as it guarantees that the pointer for this
  // purpose is not null.
  if (!Valid() || AccountID <= 0 || AuthRevision <= 0 || KeysRevision <= 0 || ExpectedRecoveryGeneration <= 0) {
    return consts::ErrRequestInvalid;
  }
  if (Purpose == 4) {
    const ActionStartOverTarget& p = *StartOver;
    // The wrap lengths are tested before the key set's own check, so a wrong one gives
    // ErrRequestInvalid. Faults found only by that later check, such as a short record, come back
    // as its format error.
    if (AllZero(p.OperationID) || p.AuthKeyID == 0 || !Canonical(p.ConfirmHandle) ||
        p.KeySet.PasswordWrap.size() != 88 || p.KeySet.RecoveryWrap.size() != 66 ||
        p.KeySet.SecretsWrap.size() != 98 || !p.KeySet.PreviousMasterWrap.empty()) {
      return consts::ErrRequestInvalid;
    }
    return p.KeySet.Validate();
  }
  return PartValid(*this) ? Error() : consts::ErrRequestInvalid;
}

ActionTarget NativeAccount::ActionTarget(ActionPurpose purpose) const {
  // The qualifier is needed: inside this member the plain name ActionTarget finds the method, not
  // the type.
  models::ActionTarget target;
  target.Purpose = purpose;
  target.AccountID = AccountID;
  target.AuthRevision = AuthRevision;
  target.KeysRevision = KeysRevision;
  // The account's present generation becomes the one the action expects to find. No part is
  // attached, so the result fails Valid until the caller sets one.
  target.ExpectedRecoveryGeneration = RecoveryGeneration;
  return target;
}

// --- ActionBinding -----------------------------------------------------------

Error ActionBinding::Validate() const {
  // One expression covers all rules, so the error does not tell which failed. The lifetime limit
  // here is the binding's own AuthorityExpiresAt.
  const bool ok =
      Version == 1 && Purpose.Valid() && AuthOrigin{Origin}.ValidTransport() && Canonical(Handle) &&
      Metadata().Valid() && KeyEpoch != 0 && AccountID >= 1 && AuthVersion >= 1 && AuthRevision >= 1 &&
      KeysRevision >= 1 && RecoveryGeneration >= 1 && CreatedAt >= 1 &&
      WithinLifetime(CreatedAt, ExpiresAt, AuthorityExpiresAt) && ActionID.size() == 16 && Nonce.size() == 32 &&
      SessionFamily.size() == 16 && AuthorityHash.size() == 32 && RequestKeyHash.size() == 32 &&
      TargetDigest.size() == 32 &&
      (Purpose.NeedsCredential() ? CredentialOperationID.size() == 16 : CredentialOperationID.empty());
  return ok ? Error() : consts::ErrRequestInvalid;
}

Error ActionBinding::MatchesIntent(const ActionIntent& intent) const {
  // The length test matters besides equality: two empty IDs would otherwise match for purposes 1
  // and 4. For other purposes an ID is refused even if the intent holds the same one.
  const bool credential_matches = intent.Purpose.NeedsCredential()
                                      ? CredentialOperationID.size() == 16 &&
                                            CredentialOperationID == intent.CredentialOperationID
                                      : CredentialOperationID.empty();
  // ActionID, Nonce, SessionFamily and AuthVersion are absent because the intent has no
  // counterpart for them.
  const bool same = Version == 1 && ProfileID == 1 && Origin == intent.Origin && Handle == intent.Handle &&
                    AccountID == intent.AccountID && Purpose == intent.Purpose &&
                    AuthRevision == intent.AuthRevision && KeysRevision == intent.KeysRevision &&
                    RecoveryGeneration == intent.RecoveryGeneration && KeyEpoch == intent.KeyEpoch &&
                    RequestKeyHash == intent.RequestKeyHash && TargetDigest == intent.TargetDigest &&
                    AuthorityHash == intent.AuthorityHash && credential_matches;
  // Tested before the lifetime, so a binding that is both changed and too long-lived reports the
  // change.
  if (!same) return consts::ErrOperationRequestChanged;
  if (!WithinLifetime(CreatedAt, ExpiresAt, intent.MaxExpiresAt)) return consts::ErrReauthenticationExpired;
  return Error();
}

namespace {

// Member names must stay equal to those in MarshalJSON. The integer widths set limits: version
// 65536 fails to read, while purpose 2 fits its byte and is left to Validate.
void GetBinding(Reader& in, ActionBinding& b) {
  in.Uint16("version", b.Version);
  in.String("origin", b.Origin);
  in.String("handle", b.Handle);
  in.Int64("account_id", b.AccountID);
  in.Bytes("action_id", b.ActionID);
  in.Bytes("nonce", b.Nonce);
  in.Uint8("purpose", b.Purpose.Value);
  in.Bytes("session_family", b.SessionFamily);
  in.Bytes("authority_hash", b.AuthorityHash);
  in.Int64("authority_expires_at", b.AuthorityExpiresAt);
  in.Int64("auth_version", b.AuthVersion);
  in.Int64("auth_revision", b.AuthRevision);
  in.Int64("keys_revision", b.KeysRevision);
  in.Int64("recovery_generation", b.RecoveryGeneration);
  in.Uint32("key_epoch", b.KeyEpoch);
  in.Int64("created_at", b.CreatedAt);
  in.Int64("expires_at", b.ExpiresAt);
  in.Bytes("request_key_hash", b.RequestKeyHash);
  in.Bytes("target_digest", b.TargetDigest);
  in.Bytes("credential_operation_id", b.CredentialOperationID);
  account_json::GetMetadata(in, b);
}

void GetRotateTarget(Reader& in, ActionMasterKeyRotateTarget& t) {
  in.String("confirm_handle", t.ConfirmHandle);
  in.Bytes("public_key", t.PublicKey);
  in.Bytes("password_wrap", t.PasswordWrap);
  in.Bytes("recovery_wrap", t.RecoveryWrap);
  in.Bytes("secrets_wrap", t.SecretsWrap);
  in.Bytes("previous_master_wrap", t.PreviousMasterWrap);
  in.Uint32("expected_epoch", t.ExpectedEpoch);
}

}  // namespace

// Members appear in the order of these assignments, so moving a line changes the text.
Result<std::string> ActionBinding::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  out["version"] = Version;
  out["origin"] = Origin;
  out["handle"] = Handle;
  out["account_id"] = AccountID;
  out["action_id"] = BytesValue(ActionID);
  out["nonce"] = BytesValue(Nonce);
  out["purpose"] = Purpose.Value;
  out["session_family"] = BytesValue(SessionFamily);
  out["authority_hash"] = BytesValue(AuthorityHash);
  out["authority_expires_at"] = AuthorityExpiresAt;
  out["auth_version"] = AuthVersion;
  out["auth_revision"] = AuthRevision;
  out["keys_revision"] = KeysRevision;
  out["recovery_generation"] = RecoveryGeneration;
  out["key_epoch"] = KeyEpoch;
  out["created_at"] = CreatedAt;
  out["expires_at"] = ExpiresAt;
  out["request_key_hash"] = BytesValue(RequestKeyHash);
  out["target_digest"] = BytesValue(TargetDigest);
  if (!CredentialOperationID.empty()) out["credential_operation_id"] = BytesValue(CredentialOperationID);
  // Comes last so that the metadata members follow the binding's own in the same object.
  account_json::PutMetadata(out, *this);
  return record_json::Encode(out);
}

Error ActionBinding::UnmarshalJSON(std::string_view data) {
  return account_json::UnmarshalInto<ActionBinding>(*this, data, "action binding", false, GetBinding);
}

Result<std::string> ActionMasterKeyRotateTarget::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  out["confirm_handle"] = ConfirmHandle;
  out["public_key"] = BytesValue(PublicKey);
  out["password_wrap"] = BytesValue(PasswordWrap);
  out["recovery_wrap"] = BytesValue(RecoveryWrap);
  out["secrets_wrap"] = BytesValue(SecretsWrap);
  out["previous_master_wrap"] = BytesValue(PreviousMasterWrap);
  out["expected_epoch"] = ExpectedEpoch;
  return record_json::Encode(out);
}

Error ActionMasterKeyRotateTarget::UnmarshalJSON(std::string_view data) {
  return account_json::UnmarshalInto<ActionMasterKeyRotateTarget>(*this, data, "master key rotate target", false,
                                                                  GetRotateTarget);
}

}  // namespace hollvane::models
