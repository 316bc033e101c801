// The stored snapshots that this account's keys cannot open because they
// were sealed under keys it does not hold: the backup of another account on
// the same storage (a deleted one, or another family member's). They are
// told apart from a snapshot of this account that was altered: one whose
// body fails stays an error of its own (ErrBackupDecryption without
// ErrBackupOtherAccount), and one whose header was damaged, so that its key
// no longer unwraps, is known by the marks of the account's own snapshots
// (backup_own_snapshots.h) or by a header no sealing writes. Neither is ever
// offered for deletion, nor deleted here.
//
// What they tell holds only while the keys given are the account's current
// ones: a snapshot re-sealed at a newer epoch on another computer looks the
// same as another account's until this computer has the new keys. The
// caller confirms that first (a fresh account read).
//
// Provider by provider, since what may be deleted is one provider's file.
// Stateless functions; they block on the network. The caller holds the
// backup operation lock around a deletion.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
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

struct UnopenedManifests {
  // Another account's: sealed under other keys, with a whole header that
  // names none of this account's snapshots.
  std::vector<OtherAccountManifest> Others;
  // This account's own with a damaged header; kept.
  std::vector<OtherAccountManifest> Damaged;
};

// One stored file by provider id and the provider's file id.
using StoredManifestFile = std::pair<std::string, std::string>;

// Every listed manifest of each provider, each read once: those that open
// with `keys` add their marks to `own` (a copy of another provider's is then
// known too), and those the loader refuses with ErrBackupOtherAccount are
// sorted into others and damaged. A provider whose listing fails, or a file
// that cannot be read, is passed over.
UnopenedManifests FindUnopenedManifests(const Context& ctx,
                                        const std::vector<std::shared_ptr<adapters::ICloudStorageProvider>>& providers,
                                        IBackupRestoreManifestLoadUseCase& loader, int64_t account_id,
                                        const std::map<uint32_t, models::Key>& keys, std::set<std::string> own);

// Deletes the files of `offered` that, read again now and sorted as
// FindUnopenedManifests sorts them, are still another account's; every
// other snapshot stays, readable or not. A listing or read failure stops
// before anything is deleted; returns how many files were deleted.
Result<int> DeleteOtherAccountManifests(const Context& ctx,
                                        const std::vector<std::shared_ptr<adapters::ICloudStorageProvider>>& providers,
                                        IBackupRestoreManifestLoadUseCase& loader, int64_t account_id,
                                        const std::map<uint32_t, models::Key>& keys, std::set<std::string> own,
                                        const std::vector<StoredManifestFile>& offered);

// A snapshot that this account's keys cannot open is the account's own,
// with its header damaged: kept, never offered for replacing.
extern const Error ErrBackupSnapshotDamaged;  // "backup: a snapshot of this account is damaged"

}  // namespace hollvane::usecases
