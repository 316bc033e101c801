/*
 * Answers the password dialog from the shared account view, which decides whether a change is
 * offered and supplies the user's own words and the handle.
 */
#include "services/desktop/features/change_password/model/change_presenter.h"

namespace hollvane::features::change_password {

bool ChangePresenter::Wanted() const { return changer_ != nullptr && account_->View().Changeable(); }

consts::PasswordWeakness ChangePresenter::CheckPassword(std::string_view password) const {
  return check_->Execute(password, account_->View().Own());
}

Error ChangePresenter::Change(const Context& ctx, int64_t account_id, const std::string& current_password,
                              const std::string& new_password) const {
  const Error err = changer_->Execute(ctx, account_id, current_password, new_password, account_->View().Handle());
  // Reached after a failed change too; the reload is handed the change's error.
  return account_->ReloadAfterChange(ctx, err);
}

}  // namespace hollvane::features::change_password
