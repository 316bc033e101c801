/*
 * Opens one sealed manifest, read from the caller's source or else from the latest one in storage,
 * and returns it after the account, epoch and sequence checks that the request asks for.
 * OpenKeptManifest sends bytes already in memory down the same path as an archived snapshot.
 */
#include "core/usecases/backup/backup_manifest_load_use_case.h"

#include "core/data/adapters/e2e/stream.h"
#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_formats.h"

namespace hollvane::usecases {
using namespace ::hollvane::consts;  // NOLINT: the error values

Result<models::BackupManifest> BackupRestoreManifestLoadUseCase::Execute(const Context& ctx,
                                                                         const BackupRestoreManifestLoadRequest& req) {
  if (req.Archive && (req.AccountID <= 0 || req.ManifestReader == nullptr)) return ErrBackupDecryption;
  models::Bytes sealed;
  if (req.ManifestReader != nullptr) {
    HV_ASSIGN_OR_RETURN(sealed, ReadSealedManifest(*req.ManifestReader));
  } else {
    HV_ASSIGN_OR_RETURN(adapters::LatestManifest latest, storage_->GetLatestManifest(ctx));
    if (!latest.Stream) return ErrBackupManifestNotFound;
    HV_ASSIGN_OR_RETURN(sealed, ReadSealedManifest(*latest.Stream));
  }
  HV_ASSIGN_OR_RETURN(OpenedManifest opened, ReadManifest(*ownerDoc_, sealed, req.Keys));
  models::BackupManifest& m = opened.Manifest;
  // The document names its own epoch, which must equal the one whose key opened it.
  if (req.AccountID > 0 && (m.AccountID != req.AccountID || m.KeyEpoch != opened.Epoch)) return ErrBackupDecryption;
  // An equal sequence passes: with 5 trusted, 4 is refused and 5 is accepted.
  if (!req.Archive && req.CurrentSequence > 0 && m.Sequence < req.CurrentSequence) return ErrBackupSequenceRollback;
  return std::move(m);
}

Result<models::BackupManifest> OpenKeptManifest(const Context& ctx, IBackupRestoreManifestLoadUseCase& loader,
                                                int64_t account, const std::map<uint32_t, models::Key>& keys,
                                                int64_t sequence, const models::Bytes& sealed) {
  adapters::e2e::SpanSource reader(sealed);
  BackupRestoreManifestLoadRequest load;
  load.AccountID = account;
  load.Keys = keys;
  // Archive is set below, so Execute does not compare this value and an older snapshot still
  // opens.
  load.CurrentSequence = sequence;
  load.ManifestReader = &reader;
  load.Archive = true;
  return loader.Execute(ctx, load);
}

}  // namespace hollvane::usecases
