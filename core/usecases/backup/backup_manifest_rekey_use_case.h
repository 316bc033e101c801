// BackupManifestRekeyUseCase: after a key rotation, every stored manifest and
// upload journal entry still sealed under the previous epoch is sealed again
// under the new master key, so the backup stays readable with it alone.
//
// An old manifest file is deleted only after its new copy has been read
// back byte for byte and opened with the new key. The work is restartable:
// a new copy left by an interrupted run is found by the digest of its
// canonical JSON, and only the old file is then deleted.
//
// Canonical re-keyed JSON: the manifest's top-level members with
// "key_epoch" set to the new epoch, sorted by name, every other value kept
// byte for byte as stored.
//
// Thread safety: stateless; callers hold the backup operation lock. Journal
// entries are replaced by compare-and-set, so a concurrent writer is found
// rather than overwritten.
#pragma once

#include <memory>
#include <string>

#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/models/account_key_set.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/usecases/backup/backup_formats.h"

namespace hollvane::usecases {

class IBackupManifestRekeyUseCase {
 public:
  virtual ~IBackupManifestRekeyUseCase() = default;
  // `keys`: the account's key set after the rotation, with the wrap of the
  // previous master; without one nothing is done.
  virtual Error Execute(const Context& ctx, const models::AccountKeySet& keys, const models::MasterKey& master) = 0;
};

class BackupManifestRekeyUseCase final : public IBackupManifestRekeyUseCase {
 public:
  struct Deps {
    std::shared_ptr<repositories::IAppStateRepository> state;  // may be null: no journal
    std::shared_ptr<adapters::IBackupStorageAdapter> storage;
    std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> owner;
    std::shared_ptr<adapters::e2e::IKekAdapter> kek;
  };
  explicit BackupManifestRekeyUseCase(Deps deps) : d_(std::move(deps)) {}

  Error Execute(const Context& ctx, const models::AccountKeySet& keys, const models::MasterKey& master) override;

 private:
  Error RekeyStorage(const Context& ctx, adapters::IBackupStorageAdapter& storage, const models::AccountKeySet& set,
                     const models::MasterKey& master) const;
  Error RekeyJournal(const Context& ctx, const BackupKeys& keys) const;

  const Deps d_;  // constant after construction
};

// The canonical re-keyed form of a manifest's JSON; ErrBackupCorrupted for
// text that is not one JSON object.
Result<std::string> CanonicalRekeyedJSON(std::string_view json, uint32_t epoch);

}  // namespace hollvane::usecases
