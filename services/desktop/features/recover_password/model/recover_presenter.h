// RecoverPresenter: the local strength verdict of a new password and the
// password recovery itself, after which the shared account view is read
// again.
//
// Thread safety: CheckPasswordFor reads the shared account view and may run
// on any thread; RecoverFor blocks on the network and the key stretching,
// so it runs on a background task.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/consts/password_weakness.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_password_recover_use_case.h"
#include "core/usecases/account/password_strength_check_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::recover_password {

class RecoverPresenter {
 public:
  RecoverPresenter(std::shared_ptr<usecases::IAccountPasswordRecoverUseCase> recoverer,
                   std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> check,
                   std::shared_ptr<entities::account::AccountPresenter> account)
      : recoverer_(std::move(recoverer)), check_(std::move(check)), account_(std::move(account)) {}

  // 0 when strong enough; the handle as typed and the view's signature
  // count as the user's own words.
  consts::PasswordWeakness CheckPasswordFor(std::string_view password, const std::string& handle) const;
  // The phrase's own error, or none; nothing leaves this computer.
  Error CheckPhrase(std::string_view phrase) const;
  // The positions (from 1) of the phrase's pieces that are not recovery words.
  std::vector<int> UnknownWords(std::string_view phrase) const { return recoverer_->UnknownWords(phrase); }
  // The recovery of `handle`; the signed-in account's identifier goes along
  // only when `handle` is exactly its handle. The account view is reloaded
  // afterwards either way. Returns the recovery's error.
  Error RecoverFor(const Context& ctx, const std::string& handle, const std::string& phrase,
                   const std::string& new_password) const;

  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  const std::shared_ptr<usecases::IAccountPasswordRecoverUseCase> recoverer_;  // constant after construction
  const std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> check_;       // constant after construction
  const std::shared_ptr<entities::account::AccountPresenter> account_;         // constant after construction
};

[[nodiscard]] std::shared_ptr<RecoverPresenter> NewRecoverPresenter(
    std::shared_ptr<usecases::IAccountPasswordRecoverUseCase> recoverer,
    std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> check,
    std::shared_ptr<entities::account::AccountPresenter> account);

}  // namespace hollvane::features::recover_password
