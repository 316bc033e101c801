// Whether the keys a backup operation holds are the account's current ones,
// from an account view read just now: the check made before a snapshot that
// the keys cannot open is offered for replacing or deleted.
//
// Thread safety: BackupKeysVerdict is a pure function; the function
// ConfirmKeysWith returns blocks on the account read and may run on any
// background task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/backup/backup_formats.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::cloud_backup {

// No error when `view` is a finished read of account `account_id`, online,
// unlocked at exactly `epoch`; ErrBackupKeysChangedElsewhere when it shows
// the account's keys past `epoch`; ErrBackupKeysUnconfirmed otherwise,
// joined with ErrAccountLocked when the view's session has ended.
Error BackupKeysVerdict(const entities::account::AccountView& view, int64_t account_id, uint32_t epoch);

// Reads the account into `account` (so that a key change found is shown as
// any read shows it) and gives the verdict on `keys`.
std::function<Error(const Context&, const usecases::BackupKeys&)> ConfirmKeysWith(
    std::shared_ptr<entities::account::AccountPresenter> account);

}  // namespace hollvane::features::cloud_backup
