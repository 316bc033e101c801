#include "core/usecases/backup/backup_key_read_use_case.h"

#include "core/data/consts/errors.h"
#include "core/data/models/library_access.h"

namespace hollvane::usecases {
using namespace ::hollvane::consts;  // NOLINT: the error values

Result<BackupKeys> BackupKeysFromSet(const adapters::e2e::IKekAdapter& kek, const models::AccountKeySet& keys,
                                     const models::MasterKey& master) {
  if (keys.KeyEpoch != master.Epoch || master.Key.IsZero()) return ErrAccountLocked;
  Result<adapters::e2e::SecretsUnwrap> secrets = kek.UnwrapAccountSecrets(keys.Secrets, master.Key);
  // The unwrapped secrets wipe themselves (Key) on every way out.
  if (!secrets.ok() || secrets->Epoch != master.Epoch) return ErrKeyWrapsMismatch;
  BackupKeys out;
  out.AccountID = keys.AccountID;
  out.Master = master;
  out.Name = secrets->Secrets.NameKey;
  out.Epochs[master.Epoch] = master.Key;
  if (keys.PreviousMaster.empty()) return out;

  adapters::e2e::EpochKey previous;
  if (keys.PreviousMaster[0] == 5) {
    Result<models::Key> key = kek.UnwrapPreviousMasterV2(keys.PreviousMaster, master.Key);
    if (!key.ok()) return ErrKeyWrapsMismatch;
    previous = {*key, master.Epoch - 1};
  } else {
    Result<adapters::e2e::EpochKey> key = kek.UnwrapPreviousMaster(keys.PreviousMaster, master.Key);
    if (!key.ok()) return ErrKeyWrapsMismatch;
    previous = *key;
  }
  if (previous.Epoch == 0 || previous.Epoch >= master.Epoch) return ErrKeyWrapsMismatch;
  out.Epochs[previous.Epoch] = previous.Key;
  return out;
}

Result<BackupKeys> BackupKeyReadUseCase::Execute(const Context& ctx) {
  if (!access_->Granted()) return ErrLibraryAccessClosed;
  HV_ASSIGN_OR_RETURN(models::LibraryAccess record, access_->Repository().Read(ctx));
  if (record.Mode != models::LibraryModeProtected) return ErrAccountLocked;
  // ReadMaster holds the gate's lock and checks that the record it grants
  // for is still this one, so keys and master cannot come from two records.
  Result<models::MasterKey> master = access_->ReadMaster(ctx, record.Keys.AccountID, record.Generation);
  if (!master.ok()) {
    if (!access_->Granted()) return ErrLibraryAccessClosed;
    return master.error();
  }
  HV_ASSIGN_OR_RETURN(BackupKeys keys, BackupKeysFromSet(*kek_, record.Keys, *master));
  if (Error err = ctx.Err()) return err;
  return keys;
}

}  // namespace hollvane::usecases
