// The ways a protected library is opened, all through the one gate of
// LibraryAccessReadUseCase:
// - LibraryAccessUnlockUseCase: with the account password;
// - LibraryAccessRecoverUseCase: with the 24-word recovery phrase, for this
//   run only (nothing is written; the password stays the same);
// - LibraryAccessAcceptUseCase: makes an account's key set the library's
//   protection and grants access with its master key.
//
// Guarantees:
// - Offline: only the database and the key unwrapping are used.
// - Every call carries the library generation its caller read; a moved
//   generation is consts::ErrLibraryAccessChanged and grants nothing.
// - A failed call leaves access and the held key as they were. The unwrapped
//   keys are wiped on every way out.
// - Any thread. The Argon2id derivation runs outside the gate's lock.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/usecases/account/account_master_key_check_use_case.h"
#include "core/usecases/library/library_access_read_use_case.h"

namespace hollvane::usecases {

class ILibraryAccessUnlockUseCase {
 public:
  virtual ~ILibraryAccessUnlockUseCase() = default;
  // consts::ErrEncryptionPasswordCharacters for a byte outside printable
  // ASCII (before anything is read), consts::ErrEncryptionPasswordWrong when
  // the wrap does not open, the wrap's FormatError when it is damaged.
  virtual Error Execute(const Context& ctx, int64_t generation, std::string_view password) = 0;
};

class ILibraryAccessRecoverUseCase {
 public:
  virtual ~ILibraryAccessRecoverUseCase() = default;
  // The phrase's own errors (word count, unknown word, checksum),
  // consts::ErrRecoveryPhraseWrong when the wrap does not open.
  virtual Error Execute(const Context& ctx, int64_t generation, std::string_view phrase) = 0;
  // The positions (from 1) of the phrase's pieces that are not recovery
  // words (IBip39Adapter::UnknownWords); nothing is kept.
  virtual std::vector<int> UnknownWords(std::string_view phrase) const = 0;
};

// app_state key "account_deleted": the account this computer last saw
// settled as deleted at the service, as a decimal identifier. A library that
// its keys still protect is no longer bound to it: once opened in this run
// (with its password or recovery phrase), a new account's keys may take
// over its protection.
inline constexpr char kAccountDeletedKey[] = "account_deleted";

// Whether a new account's keys may replace the protection `stored`: it is
// the protection of the account recorded as deleted, and `granted` says the
// library was opened in this run. An unreadable record is an error.
Result<bool> LibraryProtectionReleased(const Context& ctx, repositories::IAppStateRepository& state,
                                       const models::LibraryAccess& stored, bool granted);

class ILibraryAccessAcceptUseCase {
 public:
  virtual ~ILibraryAccessAcceptUseCase() = default;
  virtual Error Execute(const Context& ctx, int64_t generation, const models::AccountKeySet& keys,
                        const models::MasterKey& master) = 0;
};

class LibraryAccessUnlockUseCase final : public ILibraryAccessUnlockUseCase {
 public:
  LibraryAccessUnlockUseCase(std::shared_ptr<LibraryAccessReadUseCase> access,
                             std::shared_ptr<adapters::e2e::IKekAdapter> kek,
                             std::shared_ptr<IAccountMasterKeyCheckUseCase> check)
      : access_(std::move(access)), kek_(std::move(kek)), check_(std::move(check)) {}
  Error Execute(const Context& ctx, int64_t generation, std::string_view password) override;

 private:
  const std::shared_ptr<LibraryAccessReadUseCase> access_;
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;
  const std::shared_ptr<IAccountMasterKeyCheckUseCase> check_;
};

class LibraryAccessRecoverUseCase final : public ILibraryAccessRecoverUseCase {
 public:
  LibraryAccessRecoverUseCase(std::shared_ptr<LibraryAccessReadUseCase> access,
                              std::shared_ptr<adapters::e2e::IKekAdapter> kek,
                              std::shared_ptr<adapters::e2e::IBip39Adapter> bip39,
                              std::shared_ptr<IAccountMasterKeyCheckUseCase> check)
      : access_(std::move(access)), kek_(std::move(kek)), bip39_(std::move(bip39)), check_(std::move(check)) {}
  Error Execute(const Context& ctx, int64_t generation, std::string_view phrase) override;
  std::vector<int> UnknownWords(std::string_view phrase) const override { return bip39_->UnknownWords(phrase); }

 private:
  const std::shared_ptr<LibraryAccessReadUseCase> access_;
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;
  const std::shared_ptr<adapters::e2e::IBip39Adapter> bip39_;
  const std::shared_ptr<IAccountMasterKeyCheckUseCase> check_;
};

// A protected library takes only keys that continue its own, unless its
// protection was released (LibraryProtectionReleased, read from `state`;
// without one, never).
class LibraryAccessAcceptUseCase final : public ILibraryAccessAcceptUseCase {
 public:
  LibraryAccessAcceptUseCase(std::shared_ptr<LibraryAccessReadUseCase> access,
                             std::shared_ptr<IAccountMasterKeyCheckUseCase> check,
                             std::shared_ptr<repositories::IAppStateRepository> state = nullptr)
      : access_(std::move(access)), check_(std::move(check)), state_(std::move(state)) {}
  Error Execute(const Context& ctx, int64_t generation, const models::AccountKeySet& keys,
                const models::MasterKey& master) override;

 private:
  const std::shared_ptr<LibraryAccessReadUseCase> access_;
  const std::shared_ptr<IAccountMasterKeyCheckUseCase> check_;
  const std::shared_ptr<repositories::IAppStateRepository> state_;  // may be null
};

}  // namespace hollvane::usecases
