// The stored snapshots that this account's keys cannot open because they
// were sealed under keys it does not hold: the backup of another account on
// the same storage (a deleted one, or another family member's), or this
// account's own from before its keys were replaced. They are told apart from
// a snapshot of this account that was altered, which stays an error of its
// own (ErrBackupDecryption without ErrBackupOtherAccount) and is never
// deleted here.
//
// Provider by provider, since what may be deleted is one provider's file.
// Stateless functions; they block on the network. The caller holds the
// backup operation lock around a deletion.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/models/key.h"
#include "core/lib/context.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"

namespace hollvane::usecases {

struct OtherAccountManifest {
  std::shared_ptr<adapters::ICloudStorageProvider> Provider;
  adapters::BackupManifestInfo Info;  // as that provider lists it
};

// Every listed manifest of each provider that the loader refuses with
// ErrBackupOtherAccount for `account_id` and `keys`. A provider whose
// listing fails, or a file that cannot be read, is passed over.
std::vector<OtherAccountManifest> FindOtherAccountManifests(
    const Context& ctx, const std::vector<std::shared_ptr<adapters::ICloudStorageProvider>>& providers,
    IBackupRestoreManifestLoadUseCase& loader, int64_t account_id, const std::map<uint32_t, models::Key>& keys);

// Deletes, at each provider, the manifests sealed under other keys, each
// read and found so just before; snapshots of this account, readable or
// not, stay. A listing or read failure stops before anything more is
// deleted; returns how many files were deleted.
Result<int> DeleteOtherAccountManifests(const Context& ctx,
                                        const std::vector<std::shared_ptr<adapters::ICloudStorageProvider>>& providers,
                                        IBackupRestoreManifestLoadUseCase& loader, int64_t account_id,
                                        const std::map<uint32_t, models::Key>& keys);

}  // namespace hollvane::usecases
