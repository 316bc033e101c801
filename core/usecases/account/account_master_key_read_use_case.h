// AccountMasterKeyReadUseCase: the master key of an account key set, found
// on this machine: the copy held in memory, else the key of the unlocked
// library. A key is handed out only once the master key check has proved it
// belongs to the key set.
//
// A held key is compared only with a key set of its own epoch. One of an
// older epoch (the keys were rotated on another device, perhaps more than
// once, while this machine held it) can never open this or any later key set,
// so it is forgotten rather than kept: otherwise every later sign-in would
// compare it with a previous-master wrap it does not belong to and refuse.
// The library's key is tried in its place.
//
// Guarantees:
// - Stateless; any background thread. Takes no context: the reads are short
//   and run on a background context of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data/models/account.h"
#include "core/data/models/account_key_set.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_master_key_check_use_case.h"
#include "core/usecases/library/library_access_read_use_case.h"

namespace hollvane::usecases {

class IAccountMasterKeyReadUseCase {
 public:
  virtual ~IAccountMasterKeyReadUseCase() = default;
  // `library_generation`: the generation of the caller's library access.
  // Errors: consts::ErrMasterKeyEpochRollback (a key set older than one
  // seen), consts::ErrAccountLocked (no key here that fits), a read error.
  virtual Result<models::MasterKey> Execute(const models::AccountKeySet& keys, int64_t library_generation) = 0;
};

class AccountMasterKeyReadUseCase final : public IAccountMasterKeyReadUseCase {
 public:
  AccountMasterKeyReadUseCase(std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                              std::shared_ptr<IAccountMasterKeyCheckUseCase> check,
                              std::shared_ptr<repositories::IAccountClientRepository> repository,
                              std::shared_ptr<ILibraryAccessMasterReadUseCase> library)
      : keyring_(std::move(keyring)),
        check_(std::move(check)),
        repository_(std::move(repository)),
        library_(std::move(library)) {}

  Result<models::MasterKey> Execute(const models::AccountKeySet& keys, int64_t library_generation) override;

 private:
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;    // constant after construction
  const std::shared_ptr<IAccountMasterKeyCheckUseCase> check_;                // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<ILibraryAccessMasterReadUseCase> library_;            // constant after construction
};

}  // namespace hollvane::usecases
