#include "core/usecases/account/account_master_key_read_use_case.h"

#include "core/data/consts/errors.h"

namespace hollvane::usecases {

Result<models::MasterKey> AccountMasterKeyReadUseCase::Execute(const models::AccountKeySet& keys,
                                                               int64_t library_generation) {
  const Context ctx = Context::Background();
  HV_RETURN_IF_ERROR(repository_->Check(ctx, keys));

  if (std::optional<models::MasterKey> held = keyring_->Master(keys.AccountID)) {
    if (!check_->Execute(keys, *held)) return *held;
    // A key of an older epoch, or one that failed the check at its own
    // epoch, opens no key set of this account from now on. A newer one is
    // kept: the key set read may lag behind it. Forgetting a held key only
    // costs a read of the library's key or the password, so a failure to
    // forget it changes nothing here.
    if (held->Epoch <= keys.KeyEpoch) (void)keyring_->DeleteMaster(keys.AccountID);
  }

  Result<models::MasterKey> unlocked = library_->ReadMaster(ctx, keys.AccountID, library_generation);
  if (unlocked.ok() && !check_->Execute(keys, *unlocked)) return unlocked;
  return consts::ErrAccountLocked;
}

}  // namespace hollvane::usecases
