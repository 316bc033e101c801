#include "services/desktop/features/delete_account/model/delete_account_presenter.h"

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/public_name.h"

namespace hollvane::features::delete_account {

namespace {

// Errors after which the account stored here may have changed: the view is
// read again rather than patched.
bool DeletionMovedTheAccount(const Error& err) {
  using namespace consts;
  return errors::Is(err, ErrKeyringUnavailable) || errors::Is(err, ErrAccountMissing) ||
         errors::Is(err, ErrAccountChangedDuringKeyChange) || errors::Is(err, ErrRegistrationAnswerUnknown) ||
         errors::Is(err, ErrAccountDeletionUnknown) || errors::Is(err, ErrAccountNotDeleted) ||
         errors::As<AccountCommitPendingError>(err) != nullptr;
}

}  // namespace

bool DeleteAccountPresenter::Wanted() const { return deleter_ != nullptr && account_->View().Reachable(); }

bool DeleteAccountPresenter::ConfirmMatches(std::string_view handle, std::string_view typed) const {
  return models::NewPublicName(handle).ConfirmedBy(typed);
}

usecases::AccountDeleteOutcome DeleteAccountPresenter::Delete(const Context& ctx, int64_t account,
                                                              const std::string& handle, const std::string& typed,
                                                              const std::string& password) const {
  if (account != account_->View().ID()) return {false, consts::ErrAccountChangedDuringKeyChange};
  usecases::AccountDeleteOutcome out = deleter_->Execute(ctx, account, handle, typed, password);
  const bool gone = !out.Err || errors::Is(out.Err, consts::ErrAccountMissing);
  if (gone && OnDeleted) OnDeleted(account, handle);
  if (gone) {
    // The account was forgotten on purpose: the read that follows finds no
    // session, which must not read as one that expired.
    models::AccountInfo none;
    none.Status.Kept = account_->View().Account.Status.Kept;
    (void)account_->Set(none, Error());
  }
  if (gone || out.Confirmed || DeletionMovedTheAccount(out.Err)) {
    // What the deletion left here (forgotten, or a record still to settle)
    // is read back, so the panel offers the check of an unsettled one.
    (void)account_->Reload(ctx.WithoutCancel());
  } else {
    account_->ReloadAfterKeyChange(ctx, out.Err);
  }
  return out;
}

}  // namespace hollvane::features::delete_account
