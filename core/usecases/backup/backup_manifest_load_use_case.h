// BackupRestoreManifestLoadUseCase: one sealed manifest opened and checked:
// it must open with the account's keys, belong to the account, have been
// sealed with the epoch it names, and be no older than the trusted
// sequence this computer keeps (a rolled-back copy is refused).
//
// Thread safety: stateless; Execute blocks on the caller's thread.
#pragma once

#include <map>
#include <memory>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/models/backup_manifest.h"
#include "core/lib/context.h"

namespace hollvane::usecases {

struct BackupRestoreManifestLoadRequest {
  int64_t AccountID = 0;  // 0 or less: no account or epoch check
  std::map<uint32_t, models::Key> Keys;
  int64_t CurrentSequence = 0;  // the trusted sequence; 0 or less: no check
  adapters::ByteSource* ManifestReader = nullptr;  // borrowed; null: the latest stored manifest
  // One of the stored snapshots for the restore catalog: no sequence check;
  // needs an account and a reader.
  bool Archive = false;
  HV_REDACTED_TEXT(BackupRestoreManifestLoadRequest)
};

class IBackupRestoreManifestLoadUseCase {
 public:
  virtual ~IBackupRestoreManifestLoadUseCase() = default;
  // ErrBackupManifestNotFound for nothing stored or empty input;
  // ErrBackupDecryption for a manifest no key opens (joined with
  // ErrBackupOtherAccount when it was sealed under keys this account does
  // not hold), of another account or sealed under another epoch than it names; ErrBackupCorrupted when it
  // does not parse; ErrBackupSequenceRollback when it is older than trusted.
  virtual Result<models::BackupManifest> Execute(const Context& ctx, const BackupRestoreManifestLoadRequest& req) = 0;
};

class BackupRestoreManifestLoadUseCase final : public IBackupRestoreManifestLoadUseCase {
 public:
  BackupRestoreManifestLoadUseCase(std::shared_ptr<adapters::IBackupStorageAdapter> storage,
                                   std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> ownerDoc)
      : storage_(std::move(storage)), ownerDoc_(std::move(ownerDoc)) {}

  Result<models::BackupManifest> Execute(const Context& ctx, const BackupRestoreManifestLoadRequest& req) override;

 private:
  const std::shared_ptr<adapters::IBackupStorageAdapter> storage_;  // constant after construction
  const std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> ownerDoc_;
};

// A sealed snapshot the caller already holds (a restore catalog's source),
// opened the way a catalog opens them: any stored snapshot of the account,
// older ones included. The loader's errors.
Result<models::BackupManifest> OpenKeptManifest(const Context& ctx, IBackupRestoreManifestLoadUseCase& loader,
                                                int64_t account, const std::map<uint32_t, models::Key>& keys,
                                                int64_t sequence, const models::Bytes& sealed);

}  // namespace hollvane::usecases
