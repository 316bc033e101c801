// RegisterPresenter: the registration wizard's way to the registration use
// case. It says whether a new account may be offered, rates a new password
// with the user's own words, and runs the creation, handing its outcome to
// the shared account presenter. A registration abandoned while its creation
// runs is forgotten (its keys zeroed) when that call returns.
//
// Guarantees:
// - Any thread. mu_ guards the sets of running and abandoned registrations
//   and every read of a registration's words and staged state; it is not
//   held while the use case runs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/data/consts/password_weakness.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_register_use_case.h"
#include "core/usecases/account/password_strength_check_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::register_account {

// The words to write down and the three positions asked back.
struct RegistrationWords {
  std::vector<std::string> Words;
  std::array<int, 3> Ask{};
};

class RegisterPresenter {
 public:
  RegisterPresenter(std::shared_ptr<usecases::IAccountRegisterUseCase> registrar,
                    std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> check,
                    std::shared_ptr<entities::account::AccountPresenter> account)
      : registrar_(std::move(registrar)), check_(std::move(check)), account_(std::move(account)) {}
  RegisterPresenter(const RegisterPresenter&) = delete;
  RegisterPresenter& operator=(const RegisterPresenter&) = delete;

  // Called with the new account's id and handle after a registration; may
  // stay unset. Set before the first Register.
  std::function<void(int64_t id, const std::string& handle)> OnRegistered;

  // No account is known here and nothing about the account is under way
  // or failing.
  bool Wanted() const;
  // The signature normalised (as typed when it is not valid) and the handle
  // trimmed are the user's own words.
  consts::PasswordWeakness CheckPassword(const std::string& password, const std::string& handle,
                                         const std::string& signature) const;
  RegistrationWords Words(const usecases::AccountRegistration& registration);
  // Background thread: the creation. A second call for a registration
  // whose call runs (or that was abandoned) is refused with "recovery
  // words do not match".
  Error Register(const Context& ctx, const std::shared_ptr<usecases::AccountRegistration>& registration,
                 const usecases::AccountRegisterForm& form);
  bool Unsettled(const usecases::AccountRegistration& registration);
  // Forgets the registration now, or when its running call returns.
  void Abandon(const std::shared_ptr<usecases::AccountRegistration>& registration);

  usecases::IAccountRegisterUseCase& Registrar() const { return *registrar_; }
  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  const std::shared_ptr<usecases::IAccountRegisterUseCase> registrar_;      // constant after construction
  const std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> check_;    // constant after construction
  const std::shared_ptr<entities::account::AccountPresenter> account_;      // constant after construction
  std::mutex mu_;
  std::set<const usecases::AccountRegistration*> sending_;    // guarded by mu_
  std::set<const usecases::AccountRegistration*> abandoned_;  // guarded by mu_
};

}  // namespace hollvane::features::register_account
