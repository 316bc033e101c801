// UnlockPresenter: whether the account's keys may be unlocked on this
// computer from the account panel, and the unlock itself, which signs the
// account in again with the password and publishes its keys.
//
// Thread safety: Wanted reads the shared account view and may run on any
// thread; Unlock blocks on the network and the key derivation, so it runs
// on a background task.
#pragma once

#include <memory>
#include <string>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_unlock_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::unlock_account {

class UnlockPresenter {
 public:
  // `unlocker` may be null (a build without the account): nothing is wanted.
  UnlockPresenter(std::shared_ptr<usecases::IAccountUnlockUseCase> unlocker,
                  std::shared_ptr<entities::account::AccountPresenter> account)
      : unlocker_(std::move(unlocker)), account_(std::move(account)) {}

  // A signed-in account that is usable online and whose keys are locked here.
  bool Wanted() const;
  // On success the account view takes the unlocked account; on failure the
  // view is left alone and the error returned.
  Error Unlock(const Context& ctx, const std::string& password) const;

  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  const std::shared_ptr<usecases::IAccountUnlockUseCase> unlocker_;       // constant after construction; may be null
  const std::shared_ptr<entities::account::AccountPresenter> account_;  // constant after construction
};

[[nodiscard]] std::shared_ptr<UnlockPresenter> NewUnlockPresenter(
    std::shared_ptr<usecases::IAccountUnlockUseCase> unlocker,
    std::shared_ptr<entities::account::AccountPresenter> account);

}  // namespace hollvane::features::unlock_account
