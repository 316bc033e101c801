/*
 * Checks the fields of a recovery target one after another and stops at the first that fails, so a
 * caller learns of one field per call.
 */
#include "core/data/models/recovery_target.h"

#include "core/data/consts/typed_errors.h"

namespace hollvane::models {
namespace {

Error Invalid(const char* field) { return errors::Make(consts::RecoveryFormatError{field}); }

}  // namespace

Error RecoveryTarget::Validate() const {
  constexpr size_t kMaxWrap = 4096;
  if (ProfileID != 1) return Invalid("profile_id");
  if (CredentialID.size() != 32) return Invalid("credential_id");
  if (KSFSalt.size() != 16) return Invalid("ksf_salt");
  if (Record.size() != 192) return Invalid("record");
  if (PublicKey.size() != 32) return Invalid("public_key");
  if (RecoveryPublicKey.size() != 32) return Invalid("recovery_public_key");
  if (KeyEpoch == 0) return Invalid("key_epoch");
  // The generation is signed, so negative values must be refused too; the unsigned epoch needs
  // only the test for zero.
  if (RecoveryGeneration <= 0) return Invalid("recovery_generation");
  if (PasswordWrap.empty() || PasswordWrap.size() > kMaxWrap) return Invalid("password_wrap");
  if (RecoveryWrap.empty() || RecoveryWrap.size() > kMaxWrap) return Invalid("recovery_wrap");
  if (SecretsWrap.empty() || SecretsWrap.size() > kMaxWrap) return Invalid("secrets_wrap");
  // Only the upper bound applies, since an empty previous wrap is allowed.
  if (PreviousMasterWrap.size() > kMaxWrap) return Invalid("previous_master_wrap");
  return Error();
}

}  // namespace hollvane::models
