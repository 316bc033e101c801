// Two entry points that reuse the sign-in chain with a password the user
// typed for another purpose:
// - IAccountAutoSignInUseCase signs the last account back in, in the
//   background, right after the user unlocked a protected library with the
//   account password, so the password is typed once per run.
// - IAccountUnlockUseCase unlocks the account's keys on this computer when a
//   session is held but the master key is not: a full sign-in with the handle
//   the service reports.
#pragma once

#include <string>

#include "core/lib/context.h"
#include "core/usecases/account_info_outcome.h"

namespace hollvane::usecases {

class IAccountAutoSignInUseCase {
 public:
  virtual ~IAccountAutoSignInUseCase() = default;
  // An empty account and no error when nobody is to be signed in.
  virtual AccountInfoOutcome Execute(const Context& ctx, const std::string& password) = 0;
};

class IAccountUnlockUseCase {
 public:
  virtual ~IAccountUnlockUseCase() = default;
  virtual AccountInfoOutcome Execute(const Context& ctx, const std::string& password) = 0;
};

}  // namespace hollvane::usecases
