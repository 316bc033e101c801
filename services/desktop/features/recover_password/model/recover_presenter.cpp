/*
 * Hands each recovery step to its use case and adds what the shared account view knows: the
 * signature for the password check and the account id for the recovery.
 */
#include "services/desktop/features/recover_password/model/recover_presenter.h"

namespace hollvane::features::recover_password {

consts::PasswordWeakness RecoverPresenter::CheckPasswordFor(std::string_view password,
                                                            const std::string& handle) const {
  return check_->Execute(password, {handle, account_->View().Account.Status.Signature});
}

Error RecoverPresenter::CheckPhrase(std::string_view phrase) const { return recoverer_->CheckPhrase(phrase); }

Error RecoverPresenter::RecoverFor(const Context& ctx, const std::string& handle, const std::string& phrase,
                                   const std::string& new_password) const {
  // One copy of the view serves both reads, so the handle compared and the id taken belong to the
  // same account.
  const entities::account::AccountView view = account_->View();
  // An exact comparison: a handle that differs in a single character is sent with id 0.
  const int64_t account_id = handle == view.Handle() ? view.ID() : 0;
  const Error err = recoverer_->Execute(ctx, account_id, phrase, new_password, handle);
  // Reached on failure as well, with the error passed through the reload.
  return account_->ReloadAfterChange(ctx, err);
}

std::shared_ptr<RecoverPresenter> NewRecoverPresenter(std::shared_ptr<usecases::IAccountPasswordRecoverUseCase> recoverer,
                                                      std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> check,
                                                      std::shared_ptr<entities::account::AccountPresenter> account) {
  return std::make_shared<RecoverPresenter>(std::move(recoverer), std::move(check), std::move(account));
}

}  // namespace hollvane::features::recover_password
