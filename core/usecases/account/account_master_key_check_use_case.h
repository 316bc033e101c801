// AccountMasterKeyCheckUseCase: proves that a master key belongs to an
// account key set before anything trusts it. The key must open the set's
// secrets wrap at the set's epoch, and the X25519 key derived from those
// secrets must be the set's public key.
//
// Guarantees:
// - Stateless; any thread, concurrently. Every failure is the one
//   consts::ErrKeyWrapsMismatch, whatever the cause, so a caller learns
//   nothing about which wrap disagreed.
// - The unwrapped secrets are wiped before Execute returns.
#pragma once

#include <memory>
#include <string_view>

#include "core/data/adapters/e2e/hpke_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/models/account.h"
#include "core/data/models/account_key_set.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::usecases {

class IAccountMasterKeyCheckUseCase {
 public:
  virtual ~IAccountMasterKeyCheckUseCase() = default;
  virtual Error Execute(const models::AccountKeySet& keys, const models::MasterKey& master) = 0;
};

class AccountMasterKeyCheckUseCase final : public IAccountMasterKeyCheckUseCase {
 public:
  AccountMasterKeyCheckUseCase(std::shared_ptr<adapters::e2e::IKekAdapter> kek,
                               std::shared_ptr<adapters::e2e::IHpkeAdapter> hpke)
      : kek_(std::move(kek)), hpke_(std::move(hpke)) {}

  Error Execute(const models::AccountKeySet& keys, const models::MasterKey& master) override;

 private:
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;    // constant after construction
  const std::shared_ptr<adapters::e2e::IHpkeAdapter> hpke_;  // constant after construction
};

// The master key behind the set's password wrap, checked against the set.
// Any failure of the wrap itself, a wrong password or a damaged wrap, is
// consts::ErrEncryptionPasswordWrong; a key that opens but does not belong
// to the set is the check's error. Blocks for the Argon2id derivation.
Result<models::MasterKey> OpenAccountPassword(const adapters::e2e::IKekAdapter& kek,
                                              IAccountMasterKeyCheckUseCase& check, std::string_view password,
                                              const models::AccountKeySet& keys);

}  // namespace hollvane::usecases
