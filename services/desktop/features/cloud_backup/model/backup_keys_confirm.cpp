#include "services/desktop/features/cloud_backup/model/backup_keys_confirm.h"

#include "core/data/consts/errors.h"
#include "services/desktop/features/cloud_backup/model/backup_presenter.h"

namespace hollvane::features::cloud_backup {

Error BackupKeysVerdict(const entities::account::AccountView& view, int64_t account_id, uint32_t epoch) {
  const models::AccountInfo& account = view.Account;
  // A read that failed carries no account, and one still under way is not
  // a read made now.
  // A session that ended here (signed out, or the account deleted, on
  // another computer) is not a connection fault: the way on is a sign-in.
  if (view.Expired && !view.Loading) return errors::Join(ErrBackupKeysUnconfirmed, consts::ErrAccountLocked);
  if (view.Loading || !account.Status.SignedIn || account.ID <= 0 || account.ID != account_id)
    return ErrBackupKeysUnconfirmed;
  if (account.Status.EpochMismatch || account.KeyVersion.Epoch > epoch) return ErrBackupKeysChangedElsewhere;
  if (!view.Changeable() || account.KeyVersion.Epoch != epoch) return ErrBackupKeysUnconfirmed;
  return {};
}

std::function<Error(const Context&, const usecases::BackupKeys&)> ConfirmKeysWith(
    std::shared_ptr<entities::account::AccountPresenter> account) {
  return [account = std::move(account)](const Context& ctx, const usecases::BackupKeys& keys) -> Error {
    if (!account) return ErrBackupKeysUnconfirmed;
    const entities::account::AccountView view = account->Reload(ctx);
    if (ctx.Err()) return ctx.Err();
    return BackupKeysVerdict(view, keys.AccountID, keys.Master.Epoch);
  };
}

}  // namespace hollvane::features::cloud_backup
