// RenewPresenter: whether the signed-in account's recovery words may be
// replaced from this computer now, the fresh words of one dialog, and the
// renewal itself, after which the shared account view is brought up to date.
//
// The renewal drops the session whose auth revision it left behind and does
// not sign in itself; left at that, the next read of the account would find
// no session and show it as expired right after the words were replaced.
// With a sign-in use case the presenter therefore signs in again with the
// handle and the password that have just proven the renewal.
//
// Thread safety: Wanted and Begin may run on any thread (Begin draws from
// the system random source); Renew blocks on the network and the key
// stretching, so it runs on a background task.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_recovery_key_renew_use_case.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::renew_recovery_key {

class RenewPresenter {
 public:
  // `renewer` may be null (a build without the account): nothing is wanted.
  // `sign_in` may be null: after a renewal the account view is only read
  // again.
  RenewPresenter(std::shared_ptr<usecases::IAccountRecoveryKeyRenewUseCase> renewer,
                 std::shared_ptr<entities::account::AccountPresenter> account,
                 std::shared_ptr<usecases::IAccountSignInUseCase> sign_in = nullptr)
      : renewer_(std::move(renewer)), account_(std::move(account)), sign_in_(std::move(sign_in)) {}

  // The account is usable online and its keys are open on this computer.
  bool Wanted() const;
  // A fresh set of words and the three positions asked back. Only while
  // Wanted (a renewer exists).
  usecases::RecoveryWords Begin() const;
  // The renewal for `account_id`; the account view is updated afterwards
  // either way. Returns the renewal's error: a failed sign-in after a
  // successful renewal leaves the view as the read finds it and is not an
  // error of the renewal.
  Error Renew(const Context& ctx, int64_t account_id, const std::string& password, usecases::RecoveryWords& words,
              const std::array<std::string, 3>& answers) const;

  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  const std::shared_ptr<usecases::IAccountRecoveryKeyRenewUseCase>
      renewer_;                                                         // constant after construction; may be null
  const std::shared_ptr<entities::account::AccountPresenter> account_;  // constant after construction
  const std::shared_ptr<usecases::IAccountSignInUseCase> sign_in_;      // constant after construction; may be null
};

}  // namespace hollvane::features::renew_recovery_key
