/*
 * Decides whether the unlock may be offered and carries it out. The use case does the work, and a
 * success is published into the shared account view, where Wanted then finds the keys unlocked.
 * Both methods first handle a null use case.
 */
#include "services/desktop/features/unlock_account/model/unlock_presenter.h"

#include "core/data/consts/errors.h"

namespace hollvane::features::unlock_account {

bool UnlockPresenter::Wanted() const {
  if (!unlocker_) return false;
  // One copy of the view serves both conditions, so a change published in between cannot mix two
  // states.
  const entities::account::AccountView view = account_->View();
  return view.Reachable() && !view.Account.Status.Unlocked;
}

Error UnlockPresenter::Unlock(const Context& ctx, const std::string& password) const {
  if (!unlocker_) return consts::ErrSignInUnavailable;
  usecases::AccountInfoOutcome outcome = unlocker_->Execute(ctx, password);
  // Leaves before Set: the outcome can carry account data next to an error, and that must not
  // reach the view.
  if (outcome.Err) return outcome.Err;
  account_->Set(outcome.Info, Error());
  return Error();
}

std::shared_ptr<UnlockPresenter> NewUnlockPresenter(std::shared_ptr<usecases::IAccountUnlockUseCase> unlocker,
                                                    std::shared_ptr<entities::account::AccountPresenter> account) {
  return std::make_shared<UnlockPresenter>(std::move(unlocker), std::move(account));
}

}  // namespace hollvane::features::unlock_account
