// ChangePresenter: whether the signed-in account's password may be changed
// from this computer now, the local strength verdict of a new password, and
// the change itself, after which the shared account view is read again.
//
// Thread safety: Wanted and CheckPassword read the shared account view and
// may run on any thread; Change blocks on the network and the key
// stretching, so it runs on a background task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/data/consts/password_weakness.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_password_change_use_case.h"
#include "core/usecases/account/password_strength_check_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::change_password {

class ChangePresenter {
 public:
  // `changer` may be null (a build without the account): nothing is wanted.
  ChangePresenter(std::shared_ptr<usecases::IAccountPasswordChangeUseCase> changer,
                  std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> check,
                  std::shared_ptr<entities::account::AccountPresenter> account)
      : changer_(std::move(changer)), check_(std::move(check)), account_(std::move(account)) {}

  // The account is usable online and its keys are open on this computer.
  bool Wanted() const;
  // 0 when strong enough; the handle and the signature count as the user's
  // own words.
  consts::PasswordWeakness CheckPassword(std::string_view password) const;
  // The change for the view's current handle; the account view is reloaded
  // afterwards either way. Returns the change's error.
  Error Change(const Context& ctx, int64_t account_id, const std::string& current_password,
               const std::string& new_password) const;

  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  const std::shared_ptr<usecases::IAccountPasswordChangeUseCase> changer_;  // constant after construction; may be null
  const std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> check_;    // constant after construction
  const std::shared_ptr<entities::account::AccountPresenter> account_;      // constant after construction
};

}  // namespace hollvane::features::change_password
