/*
 * Range checks for the mode enumerations, text keys for the sign-in stages, and the joining of a
 * new credential with an account's current keys.
 */
#include "core/data/models/auth_requests.h"

#include "core/data/consts/errors.h"

namespace hollvane::models {

Error CheckMode(AccountAuthSnapshotMode mode) {
  // The enum is unsigned, so nothing lies below 0 and one comparison with the last mode covers the
  // range: 2 passes, 3 fails. A mode added at the end needs this bound moved.
  return mode <= AccountAuthSnapshotGiven ? Error() : consts::ErrRequestInvalid;
}

Error CheckMode(AccountAdmissionMode mode) {
  return mode <= AccountAdmissionFinal ? Error() : consts::ErrRequestInvalid;
}

Error CheckMode(AccountAuthResponseMode mode) {
  return mode <= AccountAuthResponseDurable ? Error() : consts::ErrRequestInvalid;
}

std::string_view AccountSignInStageTextKey(AccountSignInStage stage) {
  switch (stage) {
    case AccountSignInAuthenticating: return "sign_in_authenticating";
    case AccountSignInReadingKeys: return "sign_in_reading_keys";
    case AccountSignInCheckingKeys: return "sign_in_checking_keys";
  }
  return "";
}

// The credential's ids, salt and record come from the preparation, the keys and wraps from this
// account unchanged. Neither side is validated here.
RecoveryTarget NativeAccount::CredentialTarget(const AccountCredentialPreparation& preparation) const {
  RecoveryTarget target;
  target.ProfileID = preparation.ProfileID;
  target.CredentialID = preparation.CredentialID;
  target.KSFSalt = preparation.KSFSalt;
  target.Record = preparation.Record;
  target.PublicKey = PublicKey;
  target.KeyEpoch = KeyEpoch;
  target.PasswordWrap = Password;
  target.RecoveryWrap = Recovery;
  target.SecretsWrap = Secrets;
  target.PreviousMasterWrap = PreviousMaster;
  target.RecoveryPublicKey = RecoveryPublicKey;
  target.RecoveryGeneration = RecoveryGeneration;
  return target;
}

}  // namespace hollvane::models
