/*
 * Stands between the registration dialog and the registrar: it tells whether registering should be
 * offered, rates the password, and sends the form. Register and Abandon work together through two
 * sets under mu_, keyed by the registration's address, so that a registration given up while it is
 * being sent is forgotten only once the sending ends.
 */
#include "services/desktop/features/register_account/model/register_presenter.h"

#include "core/data/consts/errors.h"
#include "core/data/models/account.h"
#include "core/data/models/unicode.h"

namespace hollvane::features::register_account {

bool RegisterPresenter::Wanted() const {
  const entities::account::AccountView view = account_->View();
  // Any doubt about the account's state, such as loading, offline or a running retry delay, means
  // no offer.
  return view.Account.ID <= 0 && !view.Account.Status.Pending && !view.Loading && !view.Expired && !view.Failed &&
         !view.LocalFailed && !view.Offline && !view.Deleting && !view.Blocked && view.RetryAfter == 0;
}

consts::PasswordWeakness RegisterPresenter::CheckPassword(const std::string& password, const std::string& handle,
                                                          const std::string& signature) const {
  // A signature that can't be normalized still takes part in the check, as typed.
  auto [normalized, ok] = models::NormalizeSignature(signature);
  return check_->Execute(password, {std::string(models::TrimSpace(handle)), ok ? normalized : signature});
}

RegistrationWords RegisterPresenter::Words(const usecases::AccountRegistration& registration) {
  std::lock_guard<std::mutex> lock(mu_);
  return {registration.Words(), registration.Ask()};
}

Error RegisterPresenter::Register(const Context& ctx,
                                  const std::shared_ptr<usecases::AccountRegistration>& registration,
                                  const usecases::AccountRegisterForm& form) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (sending_.count(registration.get()) || abandoned_.count(registration.get())) {
      return consts::ErrRecoveryWordsMismatch;
    }
    // The lock is dropped before Execute, so Abandon and Unsettled needn't wait for the sending.
    sending_.insert(registration.get());
  }
  usecases::AccountInfoOutcome out = registrar_->Execute(ctx, *registration, form);
  {
    std::lock_guard<std::mutex> lock(mu_);
    sending_.erase(registration.get());
    // Erasing the mark also keeps a later registration at the same address from being refused.
    if (abandoned_.erase(registration.get())) registration->Forget();
  }
  // Signed in and failed can both hold, so the account is updated before the error is returned.
  if (out.Info.Status.SignedIn) {
    account_->Set(out.Info, out.Err);
  } else {
    account_->ReloadAfterKeyChange(ctx, out.Err);
  }
  if (out.Err) return out.Err;
  if (OnRegistered) OnRegistered(out.Info.ID, out.Info.Handle);
  return Error();
}

bool RegisterPresenter::Unsettled(const usecases::AccountRegistration& registration) {
  std::lock_guard<std::mutex> lock(mu_);
  return registration.Unsettled();
}

void RegisterPresenter::Abandon(const std::shared_ptr<usecases::AccountRegistration>& registration) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sending_.count(registration.get())) {
    // Execute is still using the registration; Register forgets it afterwards.
    abandoned_.insert(registration.get());
    return;
  }
  registration->Forget();
}

}  // namespace hollvane::features::register_account
