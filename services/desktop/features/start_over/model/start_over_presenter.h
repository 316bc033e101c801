// StartOverPresenter: whether the signed-in account may be given new keys
// and a new password from this computer now (its keys need not be open
// here), the handle confirmation, the local strength verdict of the new
// password, and the start-over itself, after which the shared account view
// is read again.
//
// Thread safety: Wanted, ConfirmMatches and CheckPassword read the shared
// account view from any thread; StartOver blocks on the network and the key
// stretching, so it runs on a background task.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/data/consts/password_weakness.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_start_over_use_case.h"
#include "core/usecases/account/password_strength_check_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::start_over {

class StartOverPresenter {
 public:
  // `starter` and `check` may be null (a build without the account): nothing
  // is wanted.
  StartOverPresenter(std::shared_ptr<usecases::IAccountStartOverUseCase> starter,
                     std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> check,
                     std::shared_ptr<entities::account::AccountPresenter> account)
      : starter_(std::move(starter)), check_(std::move(check)), account_(std::move(account)) {}

  // The account is usable online; unlike the key rotation its keys need not
  // be open here.
  bool Wanted() const;
  // `typed` names the view's handle (one leading "@", spaces around it and
  // capitals do not matter).
  bool ConfirmMatches(std::string_view typed) const;
  // 0 when strong enough; the handle and the signature count as the user's
  // own words.
  consts::PasswordWeakness CheckPassword(std::string_view password) const;
  // New keys and words; only while Wanted.
  usecases::AccountStartOver Begin() const { return starter_->Begin(); }
  // The start-over of `account` under the view's current handle; the view is
  // brought up to date afterwards either way. Returns the start-over's error.
  Error StartOver(const Context& ctx, int64_t account, usecases::AccountStartOver& keys, const std::string& confirm,
                  const std::string& password, const std::string& current,
                  const std::array<std::string, 3>& answers) const;

  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  const std::shared_ptr<usecases::IAccountStartOverUseCase> starter_;     // constant after construction; may be null
  const std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> check_;  // constant after construction
  const std::shared_ptr<entities::account::AccountPresenter> account_;    // constant after construction
};

}  // namespace hollvane::features::start_over
