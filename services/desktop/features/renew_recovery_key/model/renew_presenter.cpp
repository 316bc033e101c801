#include "services/desktop/features/renew_recovery_key/model/renew_presenter.h"

namespace hollvane::features::renew_recovery_key {

bool RenewPresenter::Wanted() const { return renewer_ != nullptr && account_->View().Changeable(); }

usecases::RecoveryWords RenewPresenter::Begin() const { return renewer_->Begin(); }

Error RenewPresenter::Renew(const Context& ctx, int64_t account_id, const std::string& password,
                            usecases::RecoveryWords& words, const std::array<std::string, 3>& answers) const {
  const std::string handle = account_->View().Handle();
  const Error err = renewer_->Execute(ctx, account_id, password, words, answers);
  if (err) {
    account_->ReloadAfterKeyChange(ctx, err);
    return err;
  }
  if (sign_in_ && !handle.empty()) {
    // The words are replaced whatever happens here; a dialog closed while
    // the renewal was sent must still end up signed in.
    usecases::AccountInfoOutcome again = sign_in_->Execute(ctx.WithoutCancel(), handle, password);
    if (!again.Err) {
      (void)account_->Set(again.Info, Error());
      return Error();
    }
  }
  (void)account_->Reload(ctx);
  return Error();
}

}  // namespace hollvane::features::renew_recovery_key
