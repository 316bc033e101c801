// The restore half of the backup presenter: the catalog it keeps for the
// restore browser and the selected-file restores made from it.
#include <mutex>

#include "core/data/consts/errors.h"
#include "core/lib/error.h"
#include "core/usecases/backup/backup_restore_catalog_use_case.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "services/desktop/features/cloud_backup/model/backup_presenter.h"
#include "services/desktop/shared/lib/text.h"

namespace hollvane::features::cloud_backup {

const Error ErrBackupCatalogMissing = errors::New("backup catalog not configured");
const Error ErrBackupRestoreMissing = errors::New("backup restore not configured");

models::BackupRestoreCatalog CloneRestoreCatalog(const models::BackupRestoreCatalog& catalog) {
  // Every member is held by value (vectors of records, byte vectors), so a
  // copy is already a deep one; this is the one place that promises it.
  return catalog;
}

Result<models::BackupRestoreCatalog> BackupPresenter::PrepareCatalog(const Context& ctx,
                                                                     const std::string& destination) {
  if (!d_.access.Catalog || !d_.access.Keys) return ErrBackupCatalogMissing;
  if (!IsAnyProviderConnected(ctx)) return consts::ErrBackupNotConnected;

  uint64_t generation = 0;
  std::optional<std::vector<models::BackupRestoreSource>> sources;
  {
    std::unique_lock lock(mu_);
    generation = ++preparing_;
    if (catalog_) sources = std::move(catalog_->Sources);
    catalog_.reset();
  }

  HV_ASSIGN_OR_RETURN(const usecases::BackupKeys keys, d_.access.Keys->Execute(ctx));
  HV_ASSIGN_OR_RETURN(const int64_t trusted, Sequence(ctx, keys.AccountID));

  HV_ASSIGN_OR_RETURN(const OperationHold hold, HoldOperation(ctx));

  usecases::BackupRestoreCatalogRequest req;
  req.AccountID = keys.AccountID;
  req.CurrentSequence = trusted;
  req.Keys = keys.Epochs;
  req.Destination = destination;
  req.Sources = std::move(sources);
  HV_ASSIGN_OR_RETURN(models::BackupRestoreCatalog catalog, d_.access.Catalog->Execute(ctx, req));

  std::unique_lock lock(mu_);
  // A reset or a newer preparation came meanwhile: this catalog answers a
  // question nobody asks any more, and keeping it would let a restore run
  // on a destination the user left.
  if (preparing_ != generation) return context_errors::ErrCanceled;
  catalog_ = CloneRestoreCatalog(catalog);
  return catalog;
}

void BackupPresenter::ResetCatalog() {
  std::unique_lock lock(mu_);
  ++preparing_;
  catalog_.reset();
}

usecases::BackupRestoreOutcome BackupPresenter::RestoreFiles(
    const Context& ctx, const std::vector<std::string>& ids,
    std::function<void(const models::BackupProgress&)> progress) {
  usecases::BackupRestoreOutcome out;
  if (!d_.restore || !d_.access.Keys) {
    out.Err = ErrBackupRestoreMissing;
    return out;
  }

  models::BackupRestoreSelection selection;
  auto [run_ctx, cancel] = ctx.WithCancel();
  {
    std::unique_lock lock(mu_);
    if (!catalog_ || cancelFunc_) {
      lock.unlock();
      cancel();
      out.Err = consts::ErrBackupSelectionChanged;
      return out;
    }
    selection.Catalog = CloneRestoreCatalog(*catalog_);
    selection.Files = ids;
    cancelFunc_ = cancel;
  }

  out = RestoreSelection(run_ctx, selection, std::move(progress));

  cancel();
  {
    std::unique_lock lock(mu_);
    cancelFunc_ = nullptr;
  }
  return out;
}

usecases::BackupRestoreOutcome BackupPresenter::RestoreSelection(
    const Context& ctx, const models::BackupRestoreSelection& selection,
    std::function<void(const models::BackupProgress&)> progress) {
  usecases::BackupRestoreOutcome out;
  Result<OperationHold> hold = HoldOperation(ctx);
  if (!hold.ok()) {
    out.Err = hold.error();
    return out;
  }

  Result<usecases::BackupKeys> keys = d_.access.Keys->Execute(ctx);
  if (!keys.ok()) {
    out.Err = keys.error();
    return out;
  }
  if (keys->AccountID != selection.Catalog.AccountID) {
    out.Err = consts::ErrKeyWrapsMismatch;
    return out;
  }
  Result<int64_t> trusted = Sequence(ctx, keys->AccountID);
  if (!trusted.ok()) {
    out.Err = trusted.error();
    return out;
  }

  usecases::BackupRestoreRequest req;
  req.AccountID = keys->AccountID;
  req.Keys = keys->Epochs;
  req.CurrentSequence = *trusted;
  req.MarkupOnly = false;
  req.Progress = std::move(progress);
  req.Selection = &selection;
  req.CopyTitleSuffix = lib::Localize("restore_album_copy_suffix", "restore_album_copy_suffix", {});
  return d_.restore->Execute(ctx, req);
}

}  // namespace hollvane::features::cloud_backup
