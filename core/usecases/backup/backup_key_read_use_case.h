// BackupKeyReadUseCase: the key material of one backup operation, read from
// the unlocked protected library.
//
// Thread safety: stateless; Execute may run on any thread. The gate's own
// lock is held while the master key is read back. The keys returned live in
// memory only; Key wipes itself, so dropping the record wipes them.
#pragma once

#include <memory>

#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/models/account_key_set.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/library/library_access_read_use_case.h"

namespace hollvane::usecases {

// The keys of `keys` opened with `master`: the name key from the secrets
// wrap and, when the set carries one, the master of the epoch before.
// ErrAccountLocked for a zero master or an epoch other than the set's;
// ErrKeyWrapsMismatch when a wrap does not open with the master or names
// an epoch that does not fit it.
Result<BackupKeys> BackupKeysFromSet(const adapters::e2e::IKekAdapter& kek, const models::AccountKeySet& keys,
                                     const models::MasterKey& master);

class IBackupKeyReadUseCase {
 public:
  virtual ~IBackupKeyReadUseCase() = default;
  // ErrLibraryAccessClosed unless access is granted; ErrAccountLocked for a
  // guest library. A context that ended meanwhile comes back as its error.
  virtual Result<BackupKeys> Execute(const Context& ctx) = 0;
};

class BackupKeyReadUseCase final : public IBackupKeyReadUseCase {
 public:
  BackupKeyReadUseCase(std::shared_ptr<LibraryAccessReadUseCase> access,
                       std::shared_ptr<adapters::e2e::IKekAdapter> kek)
      : access_(std::move(access)), kek_(std::move(kek)) {}

  Result<BackupKeys> Execute(const Context& ctx) override;

 private:
  const std::shared_ptr<LibraryAccessReadUseCase> access_;  // constant after construction
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;
};

}  // namespace hollvane::usecases
